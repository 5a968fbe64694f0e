// Soil dump files: the checks at their limits, the file name and the byte
// layout read back field by field.
#include "soil/unsatzon_dump.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/test_support.h"

namespace tavro {
namespace {

// Soil arrays count layers from 1, so entry 0 is a filler and three layers need four entries.
TEST(soil_dump, ChecksAtTheirLimits) {
  const double sat[4] = {0, 0.4, 0.4, 0.4};
  struct check_case {
    const char* name;
    double theta2, baseflow;
    unsigned expected;
  };
  for (const check_case& t : {
           check_case{"plausible", 0.3, 0, 0u},
           check_case{"theta exactly theta_sat + 0.001", 0.4 + 0.001, 10, 0u},
           check_case{"theta above it", 0.4012, -10, kDumpTheta},
           check_case{"negative theta", -1e-9, 0, kDumpTheta},
           check_case{"baseflow above 10", 0.3, 10.0001, kDumpBaseflow},
           check_case{"both", -0.1, -11, kDumpTheta | kDumpBaseflow},
       }) {
    // The case value goes into layer 2, between two plausible layers. With null temperature arrays
    // the expected masks never contain kDumpTemperature.
    const double theta[4] = {0, 0.3, t.theta2, 0.3};
    EXPECT_EQ(SoilDumpChecks(3, theta, sat, t.baseflow, nullptr, nullptr, 0), t.expected)
        << t.name;
  }
  // Four layers: entries 0..4 (entry 0 unused).
  const double theta[5] = {0, 0.3, 0.3, 0.3, 0.3};
  // Each heat case pairs this profile with plausible theta and zero baseflow, so the temperatures
  // are what varies.
  const double old[5] = {0, 1, 2, 3, 4};
  struct heat_case {
    const char* name;
    std::vector<double> T;
    double surface;
    bool fires;
  };
  // Layer 1 takes the surface value as its upper neighbour: -5 between 1 and 2 is a dip, while 0
  // between -1 and 2 is not. A peak of 3.0005 over 3.0 exceeds its neighbour by only 0.0005 and
  // passes.
  for (const heat_case& t : {
           heat_case{"smooth", {0, 1.5, 2.5, 3.5, 4.5}, 1, false},
           heat_case{"peak in layer 2", {0, 1.5, 9, 3.5, 4.5}, 1, true},
           heat_case{"peak within 0.001", {0, 1.0, 3.0005, 3.0, 4.5}, 1, false},
           heat_case{"dip in layer 1 below the surface", {0, -5, 2, 3, 4}, 1, true},
           heat_case{"layer 1 between surface and below", {0, 0, 2, 3, 4}, -1, false},
           heat_case{"last layer is not checked", {0, 1, 2, 3, 40}, 1, false},
           heat_case{"too cold", {0, 1, -50.5, 3, 4}, -60, true},
       }) {
    EXPECT_EQ(SoilDumpChecks(4, theta, std::vector<double>(5, 0.4).data(), 0, t.T.data(), old,
                             t.surface) == kDumpTemperature,
              t.fires)
        << t.name;
  }
}

TEST(soil_dump, FileNames) {
  // The fields run hour, day, month, year, but the name prints them in reverse with zero padding:
  // 2003, 05, 01, 06. Hour 24 is kept as it is, without rolling over to the next day.
  const model_date date{6, 1, 5, 2003};
  EXPECT_EQ(SoilDumpFileName(kDumpTheta, 12, 7, 3, date),
            "th_dump_row_12_col_7_substep_3_2003050106.dmp");
  EXPECT_EQ(SoilDumpFileName(kDumpTheta | kDumpTemperature, 1, 2, 1, {24, 31, 12, 1999}),
            "h_th_dump_row_1_col_2_substep_1_1999123124.dmp");
  // The prefixes keep the order h, th, dgw however the flags are combined.
  EXPECT_EQ(SoilDumpFileName(kDumpBaseflow | kDumpTemperature | kDumpTheta, 1, 2, 1, date),
            "h_th_dgw_dump_row_1_col_2_substep_1_2003050106.dmp");
}

template <typename T>
T At(const std::vector<char>& bytes, long offset) {
  T value;
  // Fields are packed without padding, so a double can start at offset 12. Copying the bytes
  // avoids a misaligned read; the caller must keep the offset within the buffer.
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

TEST(soil_dump, ByteLayout) {
  test::scratch_dir dir;
  for (bool heat : {false, true}) {
    SCOPED_TRACE(heat);
    const int n = 10, m = 1;
    soil_dump_copy copy = MakeSoilDumpCopy(n, m, heat);
    copy.root_layers = 3;
    copy.infiltration_rate = 2e-6;
    copy.baseflow = -4;
    copy.transpiration = {0.5, 0.25};
    // Since j stays below 100, each value names its own vector and entry: 1304 is vector 13, entry
    // 4.
    for (int k = 0; k < kDumpWaterVectors + (heat ? kDumpHeatVectors : 0); ++k)
      for (int j = 0; j <= n; ++j) copy.Vector(k)[j] = 100 * k + j;
    copy.heat_step = 1800;
    copy.soil_position = 2;
    copy.landuse = {0, 7};
    copy.date = {6, 1, 5, 2003};
    copy.inner_steps = 2;
    copy.dt = 1800;
    copy.heat_steps = 2;
    copy.heat_per_inner = 1;
    copy.air_temperature = -3.5;
    const std::string path = dir / "x.dmp";
    ASSERT_TRUE(WriteSoilDumpFile(path, copy));
    std::ifstream in(path, std::ios::binary);
    // The empty braces give the end-of-stream iterator.
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    // Must stop the test on a mismatch, as the reads below rely on this length. Heat adds 644
    // bytes: seven vectors of 88, the 8-byte heat step and 20 bytes at the end.
    ASSERT_EQ(static_cast<long>(bytes.size()), heat ? 1964 : 1320);
    EXPECT_EQ(SoilDumpFileSize(n, m, heat), static_cast<long>(bytes.size()));
    EXPECT_EQ(At<std::int32_t>(bytes, 0), 3);
    EXPECT_EQ(At<double>(bytes, 12), 2e-6);
    EXPECT_EQ(At<double>(bytes, 20), -4);
    EXPECT_EQ(At<double>(bytes, 36), 0.25);
    // Vector k starts at 36 + 8m + 88k; "theta" is the 14th.
    EXPECT_EQ(At<double>(bytes, 44 + 88 * 13 + 8 * 4), 1304);
    // Skips the 14 water vectors, each 11 doubles for entries 0 to 10.
    long tail = 44 + 88 * 14;
    if (heat) {
      EXPECT_EQ(At<double>(bytes, tail + 88 * 1 + 8), 1501);  // temperature of layer 1
      tail += 88 * 7;
      EXPECT_EQ(At<double>(bytes, tail), 1800);
      tail += 8;
    }
    EXPECT_EQ(At<std::int32_t>(bytes, tail), 2);
    // Entry 1 of landuse directly follows the 4-byte soil position, so the filler entry 0 is not
    // stored here.
    EXPECT_EQ(At<double>(bytes, tail + 4), 7);
    EXPECT_EQ(At<std::int32_t>(bytes, tail + 12), 6);
    EXPECT_EQ(At<std::int32_t>(bytes, tail + 24), 2003);
    // The inner step count is read as a double, unlike the 32-bit date fields before it.
    EXPECT_EQ(At<double>(bytes, tail + 28), 2);
    EXPECT_EQ(At<double>(bytes, tail + 36), 1800);
    if (heat) {
      EXPECT_EQ(At<std::int32_t>(bytes, tail + 52), 1);
      EXPECT_EQ(At<double>(bytes, tail + 56), -3.5);
    }
  }
  // A file in a directory that does not exist cannot be written.
  EXPECT_FALSE(WriteSoilDumpFile(dir / "missing/x.dmp", MakeSoilDumpCopy(2, 1, false)));
}

}  // namespace
}  // namespace tavro
