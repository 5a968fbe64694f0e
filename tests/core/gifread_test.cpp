#include "core/gifread.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using test::DataPath;
using test::HaveProgram;
using test::ReadFile;
using test::RunShell;
using test::scratch_dir;
using bytes = std::vector<std::uint8_t>;

const char* const kFixtures[] = {"four_colour",  "full_palette", "random_large",  "interlaced",
                                 "progressive",  "local_tables", "extensions",    "two_colour",
                                 "interlaced_im", "frames",      "deferred_clear"};

bytes Bytes(const std::string& text) { return bytes(text.begin(), text.end()); }
bytes Fixture(const std::string& name) { return Bytes(ReadFile(DataPath("core/gif/" + name + ".gif"))); }

// A logical screen as gifbuild's text form describes it: every image placed
// at its left/top on a screen of zeros, index 255 as it is.
struct index_screen {
  long width = 0;
  long height = 0;
  std::vector<int> cells;  // row-major, row 0 at the top
  int At(long r, long c) const { return cells[static_cast<size_t>(r * width + c)]; }
};

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  return a == std::string::npos ? "" : s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

bool Starts(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Reads gifbuild's text form (its input and its -d dump): colour maps with
// their key characters, and ascii or hex raster blocks.
index_screen ParseGifText(const std::string& text) {
  index_screen screen;
  std::istringstream in(text);
  std::string line;
  std::map<char, int> screen_keys, image_keys, *keys = &screen_keys;
  int next_index = 0;
  bool in_map = false, local = false;
  long left = 0, top = 0;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (in_map) {
      if (line == "end") {
        in_map = false;
      } else if (Starts(line, "rgb")) {
        const size_t is = line.find(" is ");
        if (is != std::string::npos) (*keys)[line[is + 4]] = next_index;
        ++next_index;
      }
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string a, b;
    words >> a >> b;
    if (a == "screen" && b == "width") words >> screen.width;
    else if (a == "screen" && b == "height") words >> screen.height;
    else if ((a == "screen" || a == "image") && b == "map") {
      in_map = true;
      next_index = 0;
      keys = a == "screen" ? &screen_keys : &image_keys;
      if (a == "image") {
        local = true;
        image_keys.clear();
      }
    } else if (a == "image" && (b.empty() || b == "#")) {
      left = top = 0;
      local = false;
    } else if (a == "image" && b == "left") words >> left;
    else if (a == "image" && b == "top") words >> top;
    else if (a == "image" && b == "bits") {
      long w = 0, h = 0;
      std::string by, format;
      words >> w >> by >> h >> format;
      if (screen.cells.empty()) screen.cells.assign(static_cast<size_t>(screen.width * screen.height), 0);
      const auto& map = local ? image_keys : screen_keys;
      for (long r = 0; r < h && std::getline(in, line); ++r)
        for (long c = 0; c < w; ++c) {
          const int v = format == "hex" ? std::stoi(line.substr(static_cast<size_t>(2 * c), 2), nullptr, 16)
                                        : map.at(line[static_cast<size_t>(c)]);
          screen.cells[static_cast<size_t>((top + r) * screen.width + left + c)] = v;
        }
    } else if (a == "comment" || a == "plaintext" || a == "extension" || a == "graphics") {
      while (std::getline(in, line) && Trim(line) != "end") {
      }
    }
  }
  return screen;
}

// An index raster with a frame of sentinel cells around the logical screen:
// a write outside the screen shows as a changed sentinel.
class guarded_raster {
 public:
  static constexpr double kSentinel = 12345.5;
  guarded_raster(long width, long height) : width_(width), height_(height) {
    raster_ = memory_.matrix(0, height + 1, 0, width + 1, 0);
    for (long r = 0; r <= height + 1; ++r)
      for (long c = 0; c <= width + 1; ++c)
        raster_[r][c] = (r == 0 || c == 0 || r == height + 1 || c == width + 1) ? kSentinel : 0.0;
  }
  ~guarded_raster() { memory_.FreeMatrix(raster_, 0, height_ + 1, 0, width_ + 1); }
  grid Grid() const { return raster_; }
  bool GuardsIntact() const {
    for (long r = 0; r <= height_ + 1; ++r)
      for (long c = 0; c <= width_ + 1; ++c)
        if ((r == 0 || c == 0 || r == height_ + 1 || c == width_ + 1) && raster_[r][c] != kSentinel)
          return false;
    return true;
  }
  // Every cell a palette index 0..254 or the nodata value.
  bool CellsAreIndices() const {
    for (long r = 1; r <= height_; ++r)
      for (long c = 1; c <= width_; ++c) {
        const double v = raster_[r][c];
        if (v != kGifNodata && !(v >= 0 && v <= 254 && v == std::floor(v))) return false;
      }
    return true;
  }

 private:
  memory_handling memory_;
  long width_, height_;
  grid raster_;
};

void ExpectRasterEquals(const guarded_raster& raster, const index_screen& expected,
                        const std::string& what) {
  long wrong = 0;
  for (long r = 0; r < expected.height; ++r)
    for (long c = 0; c < expected.width; ++c) {
      const int v = expected.At(r, c);
      const double want = v == 255 ? kGifNodata : v;
      if (raster.Grid()[r + 1][c + 1] != want && wrong++ < 5)
        ADD_FAILURE() << what << ": row " << r + 1 << ", column " << c + 1 << " is "
                      << raster.Grid()[r + 1][c + 1] << ", expected " << want;
    }
  EXPECT_EQ(wrong, 0) << what;
  EXPECT_TRUE(raster.GuardsIntact()) << what;
}

void DecodeAndCompare(const std::string& name, const index_screen& expected, const std::string& what) {
  gif_reader reader(DataPath("core/gif/" + name + ".gif"));
  int width = 0, height = 0;
  reader.ReadHeader(width, height);
  ASSERT_EQ(width, expected.width) << what;
  ASSERT_EQ(height, expected.height) << what;
  guarded_raster raster(width, height);
  reader.Decode(raster.Grid());
  ExpectRasterEquals(raster, expected, what);
}

// The decoded raster equals the indices the fixture was made from (or, for
// the GIFs of other encoders, giflib's dump kept beside them).
TEST(GifFixtures, DecodeToTheirTextRasters) {
  for (const char* name : kFixtures) {
    const index_screen expected = ParseGifText(ReadFile(DataPath(std::string("core/gif/") + name + ".txt")));
    ASSERT_GT(expected.width * expected.height, 0) << name;
    DecodeAndCompare(name, expected, name);
  }
}

// And equals giflib's dump made now, when giflib's tools are installed.
TEST(GifFixtures, MatchGiflibDump) {
  if (!HaveProgram("gifbuild")) GTEST_SKIP() << "gifbuild (giflib-tools) not installed";
  for (const char* name : kFixtures) {
    const auto dump = RunShell("gifbuild -d '" + DataPath(std::string("core/gif/") + name + ".gif") + "'");
    ASSERT_EQ(dump.exit_code, 0) << name << dump.output;
    DecodeAndCompare(name, ParseGifText(dump.output), std::string(name) + " vs gifbuild -d");
  }
}

// Interlaced rows come in four passes; placed by pass they give the same
// raster as the progressive file.
TEST(GifFixtures, InterlacedEqualsProgressive) {
  const bytes interlaced = Fixture("interlaced"), progressive = Fixture("progressive");
  ASSERT_NE(interlaced, progressive);
  guarded_raster a(7, 11), b(7, 11);
  DecodeGif(interlaced, a.Grid());
  DecodeGif(progressive, b.Grid());
  for (long r = 1; r <= 11; ++r)
    for (long c = 1; c <= 7; ++c) EXPECT_EQ(a.Grid()[r][c], b.Grid()[r][c]) << r << "," << c;
}

// ---- hand-made streams -------------------------------------------------

// Codes packed least significant bit first, each with its width.
bytes PackCodes(const std::vector<std::pair<int, int>>& codes) {
  bytes out;
  unsigned buffer = 0;
  int bits = 0;
  for (auto [code, width] : codes) {
    buffer |= static_cast<unsigned>(code) << bits;
    bits += width;
    while (bits >= 8) {
      out.push_back(static_cast<std::uint8_t>(buffer & 0xFF));
      buffer >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) out.push_back(static_cast<std::uint8_t>(buffer & 0xFF));
  return out;
}

void Word(bytes& b, int v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Header and logical screen; table_bits >= 0 adds a global table of
// 2^(table_bits + 1) entries.
bytes Screen(int width, int height, int table_bits) {
  bytes b = Bytes("GIF89a");
  Word(b, width);
  Word(b, height);
  b.push_back(static_cast<std::uint8_t>(table_bits >= 0 ? 0x80 | table_bits : 0));
  b.push_back(0);
  b.push_back(0);
  if (table_bits >= 0) b.insert(b.end(), static_cast<size_t>(3 << (table_bits + 1)), 0x7F);
  return b;
}

void Image(bytes& b, int left, int top, int width, int height, int code_size, const bytes& data,
           std::uint8_t packed = 0) {
  b.push_back(',');
  Word(b, left);
  Word(b, top);
  Word(b, width);
  Word(b, height);
  b.push_back(packed);
  b.push_back(static_cast<std::uint8_t>(code_size));
  for (size_t k = 0; k < data.size(); k += 255) {
    const size_t n = std::min<size_t>(255, data.size() - k);
    b.push_back(static_cast<std::uint8_t>(n));
    b.insert(b.end(), data.begin() + static_cast<long>(k), data.begin() + static_cast<long>(k + n));
  }
  b.push_back(0);
}

bytes Gif(bytes b) {
  b.push_back(';');
  return b;
}

// A 2-entry table with the smallest code size, 2: the clear code is 4, not
// the colour count 2. Codes: clear, 0, 1, 1 (the table reaches 8 entries and
// the width grows to 4 bits), end.
TEST(GifDecode, ClearCodeIsTwoToTheCodeSize) {
  bytes gif = Screen(3, 1, 0);
  Image(gif, 0, 0, 3, 1, 2, PackCodes({{4, 3}, {0, 3}, {1, 3}, {1, 3}, {5, 4}}));
  guarded_raster raster(3, 1);
  DecodeGif(Gif(gif), raster.Grid());
  EXPECT_EQ(raster.Grid()[1][1], 0);
  EXPECT_EQ(raster.Grid()[1][2], 1);
  EXPECT_EQ(raster.Grid()[1][3], 1);
  EXPECT_TRUE(raster.GuardsIntact());
}

// A code equal to the next free entry stands for the previous string plus
// its own first byte; data ending with a zero-length block and no end code
// ends the image. Images without any colour table decode as well.
TEST(GifDecode, NextFreeCodeAndMissingEndCode) {
  bytes gif = Screen(4, 1, -1);
  // clear(4) 2 -> "2"; 6 = next free -> "22" (entry 6 = 2,2); 2 -> "2" (entry 7 = 22,2,
  // width now 4); a clear code fills the last byte, so no padding bits are
  // left to be read as a code.
  Image(gif, 0, 0, 4, 1, 2, PackCodes({{4, 3}, {2, 3}, {6, 3}, {2, 3}, {4, 4}}));
  guarded_raster raster(4, 1);
  DecodeGif(Gif(gif), raster.Grid());
  for (long c = 1; c <= 4; ++c) EXPECT_EQ(raster.Grid()[1][c], 2) << c;
}

// Failures each give a message; nothing is written outside the screen.
TEST(GifDecode, BrokenStreamsGiveMessages) {
  const bytes good_codes = PackCodes({{4, 3}, {0, 3}, {1, 3}, {5, 3}});
  const auto with_image = [](int w, int h, int code_size, const bytes& data, int left = 0, int top = 0) {
    bytes g = Screen(2, 2, 0);
    Image(g, left, top, w, h, code_size, data);
    return Gif(g);
  };
  bytes gce = Screen(2, 2, 0);
  gce.insert(gce.end(), {0x21, 0xF9, 0x04, 0, 0, 0, 0, 0x07});
  bytes unknown_label = Screen(2, 2, 0);
  unknown_label.insert(unknown_label.end(), {0x21, 0x02, 0x00});
  bytes unknown_block = Screen(2, 2, 0);
  unknown_block.push_back(0xAB);
  const bytes no_trailer = [&] {
    bytes g = with_image(2, 1, 2, good_codes);
    g.pop_back();
    return g;
  }();
  const struct {
    const char* name;
    bytes gif;
    const char* message;
  } cases[] = {
      {"code above the next free entry", with_image(2, 1, 2, PackCodes({{4, 3}, {0, 3}, {7, 3}})),
       "undefined LZW code 7 (next free entry 6)"},
      {"first code after clear not a root", with_image(2, 1, 2, PackCodes({{4, 3}, {6, 3}})),
       "undefined LZW code 6 (next free entry 6)"},
      {"code size 1", with_image(2, 1, 1, good_codes), "LZW minimum code size 1 outside 2..8"},
      {"code size 9", with_image(2, 1, 9, good_codes), "LZW minimum code size 9 outside 2..8"},
      {"more pixels than the image", with_image(2, 1, 2, PackCodes({{4, 3}, {0, 3}, {1, 3}, {1, 3}})),
       "more pixels than the image's 2 x 1"},
      {"more pixels than the screen", with_image(2, 2, 2, PackCodes({{4, 3}, {0, 3}, {1, 3}, {1, 3}, {0, 4}, {1, 4}})),
       "more pixels than the image's 2 x 2"},
      {"image beyond the screen", with_image(2, 1, 2, good_codes, 1, 0),
       "image of 2 x 1 pixels at column 1, row 0 exceeds the logical screen of 2 x 2"},
      {"graphic control not terminated", Gif(gce),
       "Graphics COntrol extension found, but block end not found as 0x00 after 4 bytes"},
      {"unknown extension label", Gif(unknown_label), "invalid extension type ID \"0x2\" found"},
      {"unknown block", Gif(unknown_block), "invalid extension type ID \"0xAB\" found"},
      {"no trailer", no_trailer, "file truncated: it ends after"},
      {"truncated header", Bytes("GIF89a\x02"), "file truncated"},
      {"empty screen", Gif(Screen(0, 3, -1)), "empty logical screen of 0 x 3 pixels"},
  };
  for (const auto& c : cases) {
    guarded_raster raster(2, 2);
    try {
      DecodeGif(c.gif, raster.Grid());
      ADD_FAILURE() << c.name << ": no error";
    } catch (const gif_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.name << ": " << e.what();
    }
    EXPECT_TRUE(raster.GuardsIntact()) << c.name;
  }
}

// Every truncation of a fixture is an error; byte flips give an error or a
// raster of indices, and never touch memory outside the screen.
TEST(GifDecode, TruncationsAndByteFlipsOfEveryFixture) {
  long decoded = 0, refused = 0;
  for (const char* name : kFixtures) {
    const bytes gif = Fixture(name);
    int width = 0, height = 0;
    ReadGifScreen(gif, width, height);
    guarded_raster raster(width, height);
    // Large fixtures are cut at a stride; the first 64 bytes always.
    const size_t stride = std::max<size_t>(1, gif.size() / 1500);
    for (size_t n = 0; n < gif.size(); n += n < 64 ? 1 : stride) {
      const bytes cut(gif.begin(), gif.begin() + static_cast<long>(n));
      EXPECT_THROW(DecodeGif(cut, raster.Grid()), gif_error) << name << " cut at " << n;
      ASSERT_TRUE(raster.GuardsIntact()) << name << " cut at " << n;
    }
    for (size_t at = 0; at < gif.size(); at += at < 64 ? 1 : stride)
      for (std::uint8_t mask : {0x01, 0x10, 0x80, 0xFF}) {
        bytes flipped = gif;
        flipped[at] ^= mask;
        int w = 0, h = 0;
        try {
          ReadGifScreen(flipped, w, h);
        } catch (const gif_error&) {
          ++refused;
          continue;
        }
        if (static_cast<long long>(w) * h > 4'000'000) continue;  // a flipped size byte
        guarded_raster target(w, h);
        try {
          DecodeGif(flipped, target.Grid());
          ++decoded;
          ASSERT_TRUE(target.CellsAreIndices()) << name << " flip " << at;
        } catch (const gif_error&) {
          ++refused;
        }
        ASSERT_TRUE(target.GuardsIntact()) << name << " flip " << int(mask) << " at " << at;
      }
  }
  EXPECT_GT(decoded, 0);
  EXPECT_GT(refused, 0);
}

// ---- resampling and mapping ---------------------------------------------

struct small_grid {
  memory_handling memory;
  long rows, cols;
  grid g;
  small_grid(long r, long c, std::initializer_list<double> values) : rows(r), cols(c) {
    g = memory.matrix(1, r, 1, c, 0);
    auto it = values.begin();
    for (long i = 1; i <= r; ++i)
      for (long j = 1; j <= c && it != values.end(); ++j) g[i][j] = *it++;
  }
  ~small_grid() { memory.FreeMatrix(g, 1, rows, 1, cols); }
};

// The 2 x 2 image 10 20 / 30 40, lower-left corner (0, 0), cells of 10:
// centres at x 5 and 15, y 15 (top row) and 5.
TEST(GifResample, BilinearSampleByHand) {
  small_grid image(2, 2, {10, 20, 30, 40});
  const struct {
    double x, y, value;
  } cases[] = {
      {10, 10, 25},    // the four centres' mean
      {5, 5, 30},      // on the lower-left centre
      {15, 15, 20},    // on the upper-right centre
      {12.5, 7.5, 32.5},  // (1-.75)(1-.25)30 + .75(1-.25)40 + (1-.75).25*10 + .75*.25*20
      {10, 0, 35},     // below the lowest centres: the bottom row
      {-100, 5, 30},   // far west: the west edge
      {100, 100, 20},  // far north-east: the corner cell
      {15, -50, 40},   // far south
      {0, 10, 20},     // west of the first centres: column 1, halfway between rows
  };
  for (const auto& c : cases)
    EXPECT_NEAR(BilinearGifSample(image.g, 2, 2, 0, 0, 10, c.x, c.y), c.value, 1e-12)
        << c.x << "," << c.y;
}

TEST(GifResample, NodataNeighbourGivesNodata) {
  small_grid image(3, 3, {1, 2, 3, 4, kGifNodata, 6, 7, 8, 9});
  // Centres at 5, 15, 25 (x) and 25, 15, 5 (y); the nodata cell is (15, 15).
  EXPECT_EQ(BilinearGifSample(image.g, 3, 3, 0, 0, 10, 10, 10), kGifNodata);
  EXPECT_EQ(BilinearGifSample(image.g, 3, 3, 0, 0, 10, 20, 20), kGifNodata);
  EXPECT_EQ(BilinearGifSample(image.g, 3, 3, 0, 0, 10, 15, 15), kGifNodata);
  // On a centre the neighbour still counts, although its weight is 0.
  EXPECT_EQ(BilinearGifSample(image.g, 3, 3, 0, 0, 10, 5, 15), kGifNodata);
  // West and east of the outer centres only the edge columns are used.
  EXPECT_NEAR(BilinearGifSample(image.g, 3, 3, 0, 0, 10, -5, 20), 2.5, 1e-12);
  EXPECT_NEAR(BilinearGifSample(image.g, 3, 3, 0, 0, 10, 35, 10), 7.5, 1e-12);
}

// Model cells sample at their lower-left corner; a nodata mask cell wins.
TEST(GifResample, ModelGridCornersAndMask) {
  small_grid image(2, 2, {10, 20, 30, 40});
  small_grid target(2, 2, {});
  small_grid mask(2, 2, {1, 1, kGifNodata, 1});
  // Corners: (0,10) (10,10) / (0,0) (10,0).
  gif_reader::Resample(image.g, 2, 2, 0, 0, 10, 0, 0, 10, target.g, 2, 2, nullptr);
  EXPECT_NEAR(target.g[1][1], 20, 1e-12);
  EXPECT_NEAR(target.g[1][2], 25, 1e-12);
  EXPECT_NEAR(target.g[2][1], 30, 1e-12);
  EXPECT_NEAR(target.g[2][2], 35, 1e-12);
  gif_reader::Resample(image.g, 2, 2, 0, 0, 10, 0, 0, 10, target.g, 2, 2, mask.g);
  EXPECT_EQ(target.g[2][1], kGifNodata);
  EXPECT_NEAR(target.g[1][2], 25, 1e-12);
}

const gif_mapping kDefaultMapping{8.916787e-5, 0.0767528404, 127, 6e-6, 0.098};

TEST(GifMapValues, DefaultMappingByHand) {
  const struct {
    double index, value;
  } cases[] = {
      {100, 0.192106}, {127, 1.525956}, {128, 1.682446}, {251, kGifNodata},
      {0, 0},          {250, 6e-6 * std::exp(0.098 * 250)},   {kGifNodata, kGifNodata},
      {-10000, -10000},  // already nodata: left as it is
  };
  for (const auto& c : cases)
    EXPECT_NEAR(MapGifIndex(c.index, kDefaultMapping), c.value, 5e-7) << c.index;
  small_grid g(1, 3, {100, 0, 251});
  gif_reader::MapValues(g.g, 3, 1, kDefaultMapping);
  EXPECT_NEAR(g.g[1][1], 0.192106, 5e-7);
  EXPECT_EQ(g.g[1][2], 0.0);
  EXPECT_EQ(g.g[1][3], kGifNodata);
}

// ---- the grid reader's entry ---------------------------------------------

struct logged_memory : memory_handling {
  explicit logged_memory(diagnostics_log* d) { diag_ = d; }
};

struct gif_grid_fixture : ::testing::Test {
  scratch_dir dir;
  std::ostringstream console;
  diagnostics_log log{dir / "diag.xml", 4, console};
  logged_memory memory{&log};
};

// Model cells whose lower-left corners are the image's cell centres take the
// mapped index of their image cell; index 255 and the mask give nodata.
TEST_F(gif_grid_fixture, ReadsMapsAndMasks) {
  const std::string name = DataPath("core/gif/full_palette.gif");
  const index_screen indices = ParseGifText(ReadFile(DataPath("core/gif/full_palette.txt")));
  small_grid mask(16, 16, {});
  mask.g[3][4] = kGifNodata;
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    auto* target = new small_grid(16, 16, {});
    gif_georeference geo{1000, 2000, 10, mask.g};
    ReadGifIntoGrid(memory, name, nullptr, target->g, 16, 16, 1005, 2005, 10, geo, kDefaultMapping);
    for (long r = 1; r <= 16; ++r)
      for (long c = 1; c <= 16; ++c) {
        const int index = indices.At(r - 1, c - 1);
        const double want = (r == 3 && c == 4) || index == 255 ? kGifNodata
                             : index == 0                      ? 0.0
                             : index <= 127 ? 8.916787e-5 * std::exp(0.0767528404 * index)
                             : index <= 250 ? 6e-6 * std::exp(0.098 * index)
                                            : kGifNodata;
        EXPECT_NEAR(target->g[r][c], want, 1e-9 * std::fabs(want)) << threads << ": " << r << "," << c;
      }
    delete target;
  }
  omp_set_num_threads(2);
}

// Decoding through the caller's open file starts from the file's beginning.
TEST_F(gif_grid_fixture, ReadsThroughAnOpenFile) {
  const std::string name = DataPath("core/gif/four_colour.gif");
  std::FILE* file = std::fopen(name.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::fseek(file, 7, SEEK_SET);
  small_grid target(6, 9, {});
  const gif_mapping exponential{1, 1, 127, 1, 1};  // index i -> e^i, 0 -> 0
  ReadGifIntoGrid(memory, name, file, target.g, 6, 9, 5, 5, 10, {0, 0, 10, nullptr}, exponential);
  std::fclose(file);
  const index_screen indices = ParseGifText(ReadFile(DataPath("core/gif/four_colour.txt")));
  for (long r = 1; r <= 6; ++r)
    for (long c = 1; c <= 9; ++c)
      EXPECT_DOUBLE_EQ(target.g[r][c], indices.At(r - 1, c - 1) == 0 ? 0.0 : std::exp(indices.At(r - 1, c - 1)))
          << r << "," << c;
}

TEST_F(gif_grid_fixture, FailuresAreCode22WithTheFileName) {
  const std::string good = DataPath("core/gif/four_colour.gif");
  const std::string broken = dir / "broken.gif";
  {
    bytes b = Fixture("four_colour");
    b.resize(b.size() - 5);
    std::FILE* f = std::fopen(broken.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
  small_grid target(6, 9, {});
  const struct {
    std::string name;
    double cell_size;
    std::string message;
  } cases[] = {
      {good, 0.0, "error reading GIF " + good + " (no georeference set for GIF rasters"},
      {broken, 10.0, "error reading GIF " + broken + " (file truncated"},
      {dir / "missing.gif", 10.0, "error reading GIF " + dir / "missing.gif" + " (file cannot be opened: no such file or directory)"},
  };
  for (const auto& c : cases) {
    console.str("");
    int code = 0;
    try {
      ReadGifIntoGrid(memory, c.name, nullptr, target.g, 6, 9, 5, 5, 10, {0, 0, c.cell_size, nullptr},
                      kDefaultMapping);
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, 22) << c.name;
    EXPECT_NE(console.str().find(c.message), std::string::npos) << console.str();
  }
}

}  // namespace
}  // namespace tavro
