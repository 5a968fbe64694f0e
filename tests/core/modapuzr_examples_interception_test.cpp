// The order of interception and snow with the real models, through the
// application on a copy of the Ammer example (15 to 20 April 2013: rain on
// leafy cells, then snow on the 19th), once with interception code 1 (after
// snow) and once with code 11 (before it). Recording subclasses of the real
// snow, interception and evapotranspiration models note the order of their
// steps and what each model took in:
// - the water the leaves took in, from their own balance (storage change +
//   evaporation + throughfall), equals "snowcover_outflow" with code 1 and
//   "precipitation" with code 11, on every cell and step;
// - the snow model's input (rain + snowfall) equals "precipitation" with
//   code 1 and "throughfall0" with code 11;
// - "pot_transpiration1" is lowered by exactly the interception evaporation
//   of the layer, and the real evapotranspiration of the step starts from the
//   lowered value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/gridstore.h"
#include "core/modapuzr.h"
#include "core/modapuzr_examples_fixture.h"
#include "meteo/etpetr.h"
#include "snow/interzep.h"
#include "snow/snowmod.h"
#include "support/diag_capture.h"
#include "support/waterbal_expect.h"

namespace tavro {
namespace {

// What the recording models saw over the run (maxima over cells and steps).
struct order_record {
  std::vector<std::string> journal;  // one entry per model step, in run order
  double leaves_input_error = 0;     // |ΔS + E + T − the expected input|, mm
  double snow_input_error = 0;       // |rain + snow − the expected input|, mm
  double snow_input_other = 0;       // |rain + snow − the other candidate|, mm
  double leaves_input_other = 0;     // |expected input − the other candidate|, mm
  double transpiration_error = 0;    // |PT before − E1 − PT after|, mm
  double real_et_start_error = 0;    // |PT at real ET − PT after interception|, mm
  double evaporation = 0;            // sum of E1 over cells and steps, mm
  std::vector<double> lowered;       // PT1 after the interception step, per cell
  bool leaves_balanced = false;
  int leaves_balance_steps = 0;
};

// Grid data of a registered grid, or null.
grid GridNamed(modelobject& m, const char* name) {
  const int index = m.FindGrid(name, false);
  return index > 0 ? (*m.GridStore())[index].data : nullptr;
}

// f(row, column, index of the cell in a flat copy of a grid) on every cell
// of the catchment.
template <class F>
void ForCatchmentCells(const teilmodellklasse& m, F f) {
  for (int r = m.FirstRow(); r <= m.LastRow(); ++r)
    for (int c = 1; c <= m.Ncols(); ++c)
      if (m.ZoneGrid()[r][c] != m.NodataValue())
        f(r, c, static_cast<std::size_t>(r) * (m.Ncols() + 1) + c);
}

class recording_interception : public interzeptionsmodellklasse {
 public:
  recording_interception(order_record& record, int& error, const shared_run_values& values,
                         statistics_registry* registry, int capacity)
      : interzeptionsmodellklasse(error, values, registry, capacity), record_(record) {}

  void RunStep(long hour, long day, long month, long year) override {
    record_.journal.push_back("interception");
    const bool after_snow = GetInterceptionMethod() < 10;
    const grid expected = GridNamed(*this, after_snow ? "snowcover_outflow" : "precipitation");
    const grid other = GridNamed(*this, after_snow ? "precipitation" : "snowcover_outflow");
    const grid pt = GridNamed(*this, "pot_transpiration1");
    ASSERT_TRUE(expected && other && pt);
    const std::size_t size = static_cast<std::size_t>(LastRow() + 1) * (Ncols() + 1);
    std::vector<double> stored(size), pt_before(size);
    ForCatchmentCells(*this, [&](int r, int c, std::size_t i) {
      stored[i] = Storage(0)[r][c];
      pt_before[i] = pt[r][c];
    });
    interzeptionsmodellklasse::RunStep(hour, day, month, year);
    record_.lowered.assign(size, 0.0);
    ForCatchmentCells(*this, [&](int r, int c, std::size_t i) {
      const double taken =
          Storage(0)[r][c] - stored[i] + Evaporation(0)[r][c] + Throughfall(0)[r][c];
      record_.leaves_input_error =
          std::max(record_.leaves_input_error, std::fabs(taken - expected[r][c]));
      record_.leaves_input_other =
          std::max(record_.leaves_input_other, std::fabs(expected[r][c] - other[r][c]));
      record_.transpiration_error = std::max(
          record_.transpiration_error, std::fabs(pt_before[i] - Evaporation(1)[r][c] - pt[r][c]));
      record_.evaporation += Evaporation(1)[r][c];
      record_.lowered[i] = pt[r][c];
    });
  }
  void ReleaseModule() override {
    if (Balance()) {
      record_.leaves_balanced = test::BalanceClosesWithin(*Balance(), 1e-9);
      record_.leaves_balance_steps = Balance()->Report().steps;
    }
    interzeptionsmodellklasse::ReleaseModule();
  }

 private:
  order_record& record_;
};

class recording_snow : public schneemodellklasse {
 public:
  recording_snow(order_record& record, int& error, const shared_run_values& values,
                 statistics_registry* registry, int capacity)
      : schneemodellklasse(error, values, registry, capacity), record_(record) {}

  void RunStep(long hour, long day, long month, long year) override {
    record_.journal.push_back("snow");
    schneemodellklasse::RunStep(hour, day, month, year);
    const grid throughfall = GridNamed(*this, "throughfall0");
    const grid precipitation = GridNamed(*this, "precipitation");
    const grid snow = GridNamed(*this, "snow_fraction");
    const grid rain = GridNamed(*this, "rain_fraction");
    ASSERT_TRUE(throughfall && precipitation && snow && rain);
    const grid expected = interception_first_ ? throughfall : precipitation;
    const grid other = interception_first_ ? precipitation : throughfall;
    ForCatchmentCells(*this, [&](int r, int c, std::size_t) {
      const double input = rain[r][c] + snow[r][c];
      record_.snow_input_error =
          std::max(record_.snow_input_error, std::fabs(input - expected[r][c]));
      record_.snow_input_other = std::max(record_.snow_input_other, std::fabs(input - other[r][c]));
    });
  }
  void SetInterceptionFirst(int flag) override {
    interception_first_ = flag != 0;
    schneemodellklasse::SetInterceptionFirst(flag);
  }

 private:
  order_record& record_;
  bool interception_first_ = false;
};

class recording_evapotranspiration : public verdunstungsmodellklasse {
 public:
  recording_evapotranspiration(order_record& record, int& error, const shared_run_values& values,
                               statistics_registry* registry, int capacity)
      : verdunstungsmodellklasse(error, values, registry, capacity), record_(record) {}

  void BeginRealEvapotranspiration(long hour, long day, long month, long year) override {
    record_.journal.push_back("real evapotranspiration");
    const grid pt = GridNamed(*this, "pot_transpiration1");
    ASSERT_TRUE(pt);
    ASSERT_FALSE(record_.lowered.empty());
    ForCatchmentCells(*this, [&](int r, int c, std::size_t i) {
      record_.real_et_start_error =
          std::max(record_.real_et_start_error, std::fabs(pt[r][c] - record_.lowered[i]));
    });
    verdunstungsmodellklasse::BeginRealEvapotranspiration(hour, day, month, year);
  }

 private:
  order_record& record_;
};

class recording_factory : public module_factory {
 public:
  explicit recording_factory(order_record& record) : record_(record) {}
  std::unique_ptr<verdunstungsmodellklasse> MakeEvapotranspiration(
      int& error, const shared_run_values& values, statistics_registry* registry,
      int capacity) override {
    return std::make_unique<recording_evapotranspiration>(record_, error, values, registry,
                                                          capacity);
  }
  std::unique_ptr<schneemodellklasse> MakeSnowModel(int& error, const shared_run_values& values,
                                                    statistics_registry* registry,
                                                    int capacity) override {
    return std::make_unique<recording_snow>(record_, error, values, registry, capacity);
  }
  std::unique_ptr<interzeptionsmodellklasse> MakeInterceptionModel(
      int& error, const shared_run_values& values, statistics_registry* registry,
      int capacity) override {
    return std::make_unique<recording_interception>(record_, error, values, registry, capacity);
  }

 private:
  order_record& record_;
};

// Runs the Ammer copy from 15 to 20 April 2013 with the interception method
// code, recording into record.
void RunAmmer(int code, order_record& record) {
  test::diag_capture cap;
  test::ammer_copy ammer(cap);
  ammer.EndOn(20, 4);
  // The method is the first value after the two header lines.
  std::string& control = ammer.control;
  const std::size_t section = control.find("[interception_model]\n");
  ASSERT_NE(section, std::string::npos);
  std::size_t method = section;
  for (int line = 0; line < 3; ++line) method = control.find('\n', method) + 1;
  control.replace(method, control.find_first_not_of("0123456789", method) - method,
                  std::to_string(code));
  recording_factory factory(record);
  EXPECT_EQ(ammer.Run(factory), 0);
  EXPECT_EQ(ammer.interception_first, code > 10);
}

TEST(examples_run, AmmerInterceptionCodeDecidesItsPlaceBeforeOrAfterSnow) {
  const int hours = 24 * 6;
  for (const int code : {1, 11}) {
    SCOPED_TRACE(code);
    order_record record;
    RunAmmer(code, record);
    // Every step: the two models in the code's order, then real ET.
    std::vector<std::string> expected;
    for (int h = 0; h < hours; ++h) {
      if (code > 10)
        expected.insert(expected.end(), {"interception", "snow", "real evapotranspiration"});
      else
        expected.insert(expected.end(), {"snow", "interception", "real evapotranspiration"});
    }
    EXPECT_EQ(record.journal, expected);
    // Each model read its own input, and the other candidate would have
    // differed (leaves held water, or snow lay), so the check tells them apart.
    EXPECT_LT(record.leaves_input_error, 1e-9);
    EXPECT_GT(record.leaves_input_other, 0.01);
    EXPECT_LT(record.snow_input_error, 1e-9);
    EXPECT_GT(record.snow_input_other, 0.01);
    // The leaves' evaporation is taken from the potential transpiration, and
    // real ET starts from what is left.
    EXPECT_GT(record.evaporation, 0.0);
    EXPECT_LT(record.transpiration_error, 1e-12);
    EXPECT_EQ(record.real_et_start_error, 0.0);
    EXPECT_TRUE(record.leaves_balanced);
    EXPECT_EQ(record.leaves_balance_steps, hours);
  }
}

}  // namespace
}  // namespace tavro
