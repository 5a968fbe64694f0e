// The Ammer example's snow model through the application, from a copy of the
// example folder run from 15 April to 10 June 2013: the snow water balance of
// every cell and of the basin closes to round-off over the run (snow + rain
// in, outflow out, the pack's change), snow falls on the ridges in the cold
// spells and the statistics tables of the example are written every hour.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "core/gridstore.h"
#include "core/modapuzr.h"
#include "core/modapuzr_examples_fixture.h"
#include "snow/snowmod.h"
#include "support/diag_capture.h"
#include "support/waterbal_expect.h"

namespace tavro {
namespace {

struct snow_record {
  balance_report balance;
  bool balanced = false;
  double largest_pack = 0;      // mm, any cell, any hour
  double high_pack_3_june = 0;  // mm, mean over cells above 1,800 m, 3 June noon
  int high_cells = 0;
};

// The snow model of the run, recording its pack and, at the end, its balance.
class recording_snow : public schneemodellklasse {
 public:
  recording_snow(snow_record& record, int& error, const shared_run_values& values,
                 statistics_registry* registry, int capacity)
      : schneemodellklasse(error, values, registry, capacity), record_(record) {}

  void RunStep(long hour, long day, long month, long year) override {
    schneemodellklasse::RunStep(hour, day, month, year);
    const grid total = GridStore()->operator[](FindGrid("snow_storage_total", false)).data;
    const grid dem = GridStore()->operator[](2).data;
    double high = 0;
    int cells = 0;
    for (int r = FirstRow(); r <= LastRow(); ++r)
      for (int c = 1; c <= Ncols(); ++c) {
        if (ZoneGrid()[r][c] == NodataValue()) continue;
        record_.largest_pack = std::max(record_.largest_pack, total[r][c]);
        if (dem[r][c] > 1800) {
          high += total[r][c];
          ++cells;
        }
      }
    if (month == 6 && day == 3 && hour == 12) {
      record_.high_pack_3_june = high / cells;
      record_.high_cells = cells;
    }
  }
  void ReleaseModule() override {
    if (Balance()) {
      record_.balance = Balance()->Report();
      record_.balanced = test::BalanceClosesWithin(*Balance(), 1e-9);
      if (!record_.balanced) std::cout << test::BalanceClosesWithin(*Balance(), 1e-9).message();
    }
    schneemodellklasse::ReleaseModule();
  }

 private:
  snow_record& record_;
};

class recording_factory : public module_factory {
 public:
  explicit recording_factory(snow_record& record) : record_(record) {}
  std::unique_ptr<schneemodellklasse> MakeSnowModel(int& error, const shared_run_values& values,
                                                    statistics_registry* registry,
                                                    int capacity) override {
    return std::make_unique<recording_snow>(record_, error, values, registry, capacity);
  }

 private:
  snow_record& record_;
};

int CountLines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(examples_run, AmmerSnowBalanceClosesAndSnowFallsOnTheRidges) {
  test::diag_capture cap;
  test::ammer_copy ammer(cap);
  ammer.EndOn(10, 6);
  snow_record record;
  recording_factory factory(record);
  EXPECT_EQ(ammer.Run(factory), 0);
  const std::filesystem::path& basin = ammer.basin();

  // 15 April hour 1 to 10 June hour 24.
  const int hours = 24 * (16 + 31 + 10);
  EXPECT_EQ(record.balance.steps, hours);
  EXPECT_TRUE(record.balanced);
  EXPECT_GT(record.balance.run.in, 0);
  EXPECT_GT(record.balance.run.out, 0);
  std::cout << "Ammer snow: largest pack " << record.largest_pack << " mm; mean pack above 1800 m ("
            << record.high_cells << " cells) on 3 June " << record.high_pack_3_june << " mm\n";
  // Plausibility: a degree-day check of the station data puts some 70 to
  // 140 mm on the ridges on 3 June after the cold spells of late May.
  EXPECT_GT(record.high_pack_3_june, 50);
  EXPECT_LT(record.high_pack_3_june, 200);
  // Tables: three header lines and one line per hour.
  for (const char* table : {"p_snow.stat", "snow_storage.stat", "snow_outflow.stat"})
    EXPECT_EQ(CountLines(test::ReadFile((basin / "output" / table).string())), 3 + hours)
        << table;
}

}  // namespace
}  // namespace tavro
