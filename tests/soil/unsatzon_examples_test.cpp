// The soil model in the two example basins, run in-process: the water
// balance of every subbasin and of the catchment closes from a cold start,
// measured by a soil model that sums its terms after every step end (the
// tables keep six decimals, too few for the check); and a run restarted
// from its storage content file continues exactly as an unbroken one.
//
// Balance, as totals weighted by "RelCellArea" A and the soil share 1 - g:
//   Σ water input − Σ (Σ_k≥1 "real_transpiration"k + "real_evaporation")
//   − Σ (QDd + QIi + QBb) W = Δ(Σ θ dz 1000 + ponding) + queue + storages,
// with W the subbasin's cell weight (its runoff is a mean over it), the
// queue Σ_{zones ≥ 2} sx / S and the storages (QDd + QIi) m / (1 − m) W.
// "real_transpiration0" is left out: the evapotranspiration module rewrites
// it. The real evapotranspiration is taken as what each sub-step of the
// soil model added, since the evapotranspiration module resets its grids
// between steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/gridstore.h"
#include "core/modapuzr.h"
#include "core/modapuzr_examples_fixture.h"
#include "core/waterbal.h"
#include "soil/unsatzon.h"
#include "support/diag_capture.h"
#include "support/example_split.h"
#include "support/huagrahuma_variants.h"
#include "support/test_support.h"
#include "tables/soiltab.h"

namespace tavro {
namespace {

using test::Edit;
using test::ExampleCopy;
using test::RunSplit;
using test::split_runs;

struct closure_record {
  // Per subbasin 1..n, A-weighted mm.
  std::vector<double> input, et, runoff, soil_start, soil_end, queue, storages;
  long steps = 0;
  // With heat transfer on: the range of the lower boundary temperature over
  // the catchment and whether the soil froze anywhere (degC).
  bool heat = false;
  double boundary_min = 1e300, boundary_max = -1e300, coldest_layer = 1e300;
};

class closure_soil_model : public unsatzonmodellklasse {
 public:
  closure_soil_model(closure_record& record, int& error, const shared_run_values& values,
                     statistics_registry* registry, int capacity, irrigation_entry* irrigation)
      : unsatzonmodellklasse(error, values, registry, capacity, irrigation), rec_(record) {}

  void BeginTimeStep(long hour, long day, long month, long year) override {
    unsatzonmodellklasse::BeginTimeStep(hour, day, month, year);
    if (rec_.steps == 0) {
      for (auto* v : {&rec_.input, &rec_.et, &rec_.runoff, &rec_.soil_start, &rec_.soil_end,
                      &rec_.queue, &rec_.storages})
        v->assign(static_cast<std::size_t>(zone_count_) + 1, 0.0);
      SoilWater(rec_.soil_start);
      rec_.heat = SoilTemperatures() != nullptr;
      if (rec_.heat) {
        const grid boundary = Named("T_Lower_Boundary_Condition");
        ForCells([&](int r, int c, std::size_t, double, double) {
          rec_.boundary_min = std::min(rec_.boundary_min, boundary[r][c]);
          rec_.boundary_max = std::max(rec_.boundary_max, boundary[r][c]);
        });
      }
    }
    grid input = WaterInputGrid();
    ForCells([&](int r, int c, std::size_t s, double a, double g) {
      rec_.input[s] += a * (1 - g) * input[r][c];
    });
  }

  void RunStep(long hour, long day, long month, long year) override {
    std::vector<double> before;
    ForCells([&](int r, int c, std::size_t, double, double) { before.push_back(Evaporated(r, c)); });
    unsatzonmodellklasse::RunStep(hour, day, month, year);
    std::size_t i = 0;
    ForCells([&](int r, int c, std::size_t s, double a, double g) {
      rec_.et[s] += a * (1 - g) * (Evaporated(r, c) - before[i++]);
    });
  }

  void EndTimeStep(long hour, long day, long month, long year) override {
    unsatzonmodellklasse::EndTimeStep(hour, day, month, year);
    ++rec_.steps;
    std::vector<double> weight(static_cast<std::size_t>(zone_count_) + 1, 0.0);
    ForCells([&](int, int, std::size_t s, double a, double) { weight[s] += a; });
    const double S = sub_steps_;
    for (int s = 1; s <= zone_count_; ++s) {
      const std::size_t si = static_cast<std::size_t>(s);
      const double qdd = Runoff(kRunoffQDd, 0, s), qii = Runoff(kRunoffQIi, 0, s);
      rec_.runoff[si] += (qdd + qii + Runoff(kRunoffQBb, 0, s)) * weight[si];
      double queue = 0;
      const flow_time_zones& z = FlowTimeZones();
      for (int k = 2; k <= static_cast<int>(z.maxzeit[si]); ++k)
        queue += (z.zoneFZT_QD[0][si][static_cast<std::size_t>(k)].sx +
                  z.zoneFZT_QI[0][si][static_cast<std::size_t>(k)].sx) /
                 S;
      rec_.queue[si] = queue;
      rec_.storages[si] = (LinearStorageContent(qdd, DirectRecession(s)) +
                           LinearStorageContent(qii, InterflowRecession(s))) *
                          weight[si];
    }
    SoilWater(rec_.soil_end);
    if (rec_.heat) {
      const stack T = SoilTemperatures();
      ForCells([&](int r, int c, std::size_t, double, double) {
        for (int k = 1; k <= LayerCount(); ++k) rec_.coldest_layer = std::min(rec_.coldest_layer, T[r][c][k]);
      });
    }
  }

 private:
  template <typename Body>
  void ForCells(Body&& body) {
    const grid glacier = GlacierGrid();
    for (int r = first_row_; r <= last_row_; ++r)
      for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
        if (zone_grid_[r][c] == nodata_value_) continue;
        const std::size_t s = static_cast<std::size_t>(zone_code_index_[ZoneCodeOf(zone_grid_[r][c])]);
        const double a = RelativeAreaFactor(rel_cell_area_, nrows_, ncols_, r, c, nodata_value_);
        const double g = glacier ? std::clamp(glacier[r][c], 0.0, 1.0) : 0.0;
        body(r, c, s, a, g);
      }
  }
  grid Named(const std::string& name) {
    const int index = FindGrid(name, false);
    return index > 0 ? Record(index)->data : nullptr;
  }
  grid GlacierGrid() {
    grid g = Named("GlacierizedCells");
    return g ? g : Named("ice_firn");
  }
  double Evaporated(int r, int c) {
    double sum = Named("real_evaporation")[r][c];
    for (int k = 1; k <= VegetationLayers(); ++k)
      sum += Named("real_transpiration" + std::to_string(k))[r][c];
    return sum;
  }
  void SoilWater(std::vector<double>& per_subbasin) {
    std::fill(per_subbasin.begin(), per_subbasin.end(), 0.0);
    const stack theta = StateStack(kStateTheta);
    const grid pond = StateGrid(kStatePonding);
    const grid types = Named("soil_types");
    ForCells([&](int r, int c, std::size_t s, double a, double g) {
      const soil_entry& soil = soil_table_[static_cast<int>(types[r][c])];
      double w = pond ? pond[r][c] : 0;
      for (int k = 1; k <= LayerCount(); ++k)
        w += theta[r][c][k] * soil.thickness[static_cast<std::size_t>(k)] * 1000;
      per_subbasin[s] += a * (1 - g) * w;
    });
  }

  closure_record& rec_;
};

class closure_factory : public module_factory {
 public:
  explicit closure_factory(closure_record& record) : record_(record) {}
  std::unique_ptr<unsatzonmodellklasse> MakeSoilModel(int& error, const shared_run_values& values,
                                                      statistics_registry* registry, int capacity,
                                                      irrigation_entry* irrigation) override {
    return std::make_unique<closure_soil_model>(record_, error, values, registry, capacity,
                                                irrigation);
  }

 private:
  closure_record& record_;
};

TEST(soil_examples, WaterBalanceClosesPerSubbasinAndOverTheCatchment) {
  // Days with rain: 4 and 5 January at Huagrahuma (13.6 mm at the gauge),
  // 19 April at the Ammer (25 mm at the first three stations).
  struct basin_case {
    const char* basin;
    int first_day, last_day;
  };
  for (const basin_case& b : {basin_case{"huagrahuma", 4, 5}, basin_case{"ammer", 19, 19}}) {
    SCOPED_TRACE(b.basin);
    test::diag_capture cap;
    const test::scratch_dir dir;
    const std::filesystem::path basin = ExampleCopy(dir, b.basin, "run", b.first_day, b.last_day);
    closure_record record;
    closure_factory factory(record);
    const int code =
        test::RunApplicationIn(basin, std::string(b.basin) + ".ctl", cap.log(), factory);
    ASSERT_EQ(code, 0) << test::ReadFile(cap.dir() / "diag.xml");
    ASSERT_GT(record.steps, 0);
    double in = 0, out = 0, change = 0, runoff = 0;
    for (std::size_t s = 1; s < record.input.size(); ++s) {
      const double subbasin_out = record.et[s] + record.runoff[s];
      const double subbasin_change =
          record.soil_end[s] - record.soil_start[s] + record.queue[s] + record.storages[s];
      EXPECT_LE(RelativeBalanceError(record.input[s], subbasin_out, subbasin_change),
                kBalanceTolerance)
          << "subbasin " << s << ": in " << record.input[s] << ", evapotranspiration "
          << record.et[s] << ", runoff " << record.runoff[s] << ", change " << subbasin_change;
      in += record.input[s];
      out += subbasin_out;
      change += subbasin_change;
      runoff += record.runoff[s];
    }
    EXPECT_GT(in, 0);
    EXPECT_GT(runoff, 0);
    EXPECT_LE(RelativeBalanceError(in, out, change), kBalanceTolerance)
        << "in " << in << ", out " << out << ", change " << change;
    // The Ammer runs with heat transfer: its lower boundary follows
    // 13 - 0.0054 z over the cells of 619 to 2129 m, above 0 degC on the
    // highest ridge.
    EXPECT_EQ(record.heat, std::string(b.basin) == "ammer");
    if (record.heat) {
      EXPECT_NEAR(record.boundary_max, 13 - 0.0054 * 619, 0.007);
      EXPECT_NEAR(record.boundary_min, 13 - 0.0054 * 2129, 0.007);
      EXPECT_GT(record.boundary_min, 0);
      EXPECT_GT(record.coldest_layer, -30);
    }
  }
}

// Lines of a text file.
std::vector<std::string> Lines(const std::filesystem::path& file) {
  std::istringstream in(test::ReadFile(file));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every soil table of the restarted run (three header lines and
// `second_hours` lines) equals the unbroken run's lines after its first
// `hours`; returns the number of tables compared.
int TablesContinue(const std::filesystem::path& whole, const std::filesystem::path& second,
                   std::size_t hours, std::size_t second_hours) {
  int tables = 0;
  for (const auto& entry : std::filesystem::directory_iterator(second / "output")) {
    const std::string file = entry.path().filename().string();
    if (file.rfind("soil_", 0) != 0 || entry.path().extension() != ".stat") continue;
    ++tables;
    const std::vector<std::string> restarted = Lines(entry.path());
    const std::vector<std::string> unbroken = Lines(whole / "output" / file);
    EXPECT_EQ(restarted.size(), 3 + second_hours) << file;
    EXPECT_EQ(unbroken.size(), 3 + hours + second_hours) << file;
    if (restarted.size() != 3 + second_hours || unbroken.size() != restarted.size() + hours)
      continue;
    for (std::size_t i = 3; i < restarted.size(); ++i)
      if (restarted[i] != unbroken[i + hours]) {
        ADD_FAILURE() << file << " line " << i << ": " << restarted[i] << " vs "
                      << unbroken[i + hours];
        break;
      }
  }
  return tables;
}

// Ten days of Huagrahuma at once equal five days and five more started
// from the first run's storage content file and state grids (readgrid 1,
// grids written as binary doubles): the water contents at the end and
// every line of the soil tables of days 6 to 10 are the same.
TEST(soil_examples, RestartFromTheStorageFileContinuesExactly) {
  const test::scratch_dir dir;
  const split_runs runs = RunSplit(dir, "huagrahuma", 1, 5, 10, [](std::string&, bool) {});
  const std::filesystem::path &whole = runs.whole, &first = runs.first, &second = runs.second;
  ASSERT_TRUE(std::filesystem::exists(first / "output/storage.ftz_0"));
  const std::string theta = test::ReadFile(whole / "output/theta.stk");
  ASSERT_FALSE(theta.empty());
  EXPECT_TRUE(theta == test::ReadFile(second / "output/theta.stk"));
  EXPECT_GE(TablesContinue(whole, second, 120, 120), 4);
}

// Huagrahuma with soil heat on, given an air temperature series of its
// own (two stations, a daily cycle of 14 K about a mean that falls from 4
// to -3 degC over ten days, so the top layers freeze): ten days at once
// equal five days and five more started from the first run's state, the
// temperature stack included, bit for bit in the stacks and line for line
// in the soil tables and the thaw-depth table.
TEST(soil_examples, HeatRestartContinuesExactly) {
  const test::scratch_dir dir;
  const auto add_temperature = [](const std::filesystem::path& basin) {
    test::AddHuagrahumaTemperature(basin, 4, -0.8, 7);
  };
  const split_runs runs = RunSplit(dir, "huagrahuma", 1, 5, 10, [](std::string& control, bool) {
    Edit(control, R"(\n2(\s+two input variables))", "\n3$1");
    Edit(control, R"((\[meteo_names\]\nprecipitation\npot_transpiration1\n))", "$1temperature\n");
    control +=
        "\n[temperature]\n1       interpolation method\ntemperature_station.txt   station file\n"
        "none    regression file\ntemperature.asc   result grid\n0       writecode\n"
        "1.0     scaling factor\ntemperature.stat 0   statistics table\n999     nodata value\n"
        "2       idw weight\n0.5     fraction of idw\n100000  maximum distance, m\n"
        "0       anisotropy slope\n1       anisotropy b/a\n-60     lower limit\n"
        "-60     replacement below it\n60      upper limit\n60      replacement above it\n"
        "0       SzenUse: no scenarios\n"
        "\n[heat_transfer]\n1       heat transfer: on\n11      implicit conduction\n0\n0\n"
        "30      dTModLowBoundBase: 3.5 degC at the gauge\n-0.007  dTModLapseRate\n"
        "800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n1940\n2090\n334000\n1000\n1.22\n0.5\n"
        "60\n1800\n1\n1\nsoil_temperature.txt   temperature file (control point: none)\n"
        "soil_thaw.stat 2001    thaw depth, zone means every step\n"
        "soil_temperature.stk   temperature stack\n3       writecode: at the run end\n"
        "thaw_depth.asc         thaw depth grid\n0       writecode\n";
  }, [&] {
    test::split_options o;
    o.add_files = add_temperature;
    return o;
  }());
  const std::string stored = test::ReadFile(runs.first / "output/soil_temperature.stk");
  ASSERT_FALSE(stored.empty());
  const std::string whole = test::ReadFile(runs.whole / "output/soil_temperature.stk");
  ASSERT_FALSE(whole.empty());
  EXPECT_NE(whole, stored);  // the profiles moved on after day 5
  EXPECT_TRUE(whole == test::ReadFile(runs.second / "output/soil_temperature.stk"));
  for (const char* state : {"theta.stk", "hh.stk"})
    EXPECT_TRUE(test::ReadFile(runs.whole / "output" / state) ==
                test::ReadFile(runs.second / "output" / state))
        << state;
  // The soil tables, the thaw-depth table among them.
  EXPECT_GE(TablesContinue(runs.whole, runs.second, 120, 120), 5);
  ASSERT_TRUE(std::filesystem::exists(runs.second / "output/soil_thaw.stat"));
  // The top layer ends frozen in some cells: a stack of doubles, a 12-value
  // header, then levels 0..10 of every cell.
  std::vector<double> values(whole.size() / sizeof(double));
  std::memcpy(values.data(), whole.data(), values.size() * sizeof(double));
  long frozen_top = 0;
  for (std::size_t i = 12 + 1; i < values.size(); i += 11)
    if (values[i] != -9999 && values[i] < -1) ++frozen_top;
  EXPECT_GT(frozen_top, 100);
}

// An ASCII grid's values row by row (nodata included) after its six header lines.
std::vector<double> AsciiGridValues(const std::filesystem::path& file) {
  std::istringstream in(test::ReadFile(file));
  std::string key;
  double ignored = 0;
  for (int i = 0; i < 6; ++i) in >> key >> ignored;
  std::vector<double> values;
  for (double v; in >> v;) values.push_back(v);
  return values;
}

// The Ammer with heat transfer, one day and one more started from the
// first run's state (readgrid 1, grids as binary doubles): the first run
// writes the temperature stack "Soil_Temperature_Stack" at its day end and
// the second starts from it, after which the profiles have moved on. (That
// a split run continues exactly, heat included, is checked on the soil
// model alone, on Huagrahuma above and, with every module of the Ammer on,
// by the application's restart test.)
TEST(soil_examples, AmmerRestartReadsTheStoredTemperatureStack) {
  const test::scratch_dir dir;
  const split_runs runs = RunSplit(dir, "ammer", 19, 19, 20, [](std::string& control, bool) {
    Edit(control, R"((\[snow_model\]\n)1)", "$010");
    Edit(control, R"((\[interception_model\]\n)1)", "$010");
    // The state that readgrid 1 reads, written at the run end.
    for (const char* name : {"theta\\.stk", "hh\\.stk", "hgeo\\.stk", "gwstand\\.asc",
                             "gwtheta\\.asc", "gwlevel\\.asc", "deltagw\\.asc"})
      Edit(control, std::string("(\n") + name + "[^\n]*\n)0", "$013");
  }, [] {
    test::split_options o;
    o.with_whole = false;
    return o;
  }());
  const std::string stored = test::ReadFile(runs.first / "output/soil_temperature.stk");
  // A double stack: a header and 14 levels of 334 x 199 cells.
  ASSERT_GT(stored.size(), 14u * 334 * 199 * 8);
  const std::string next = test::ReadFile(runs.second / "output/soil_temperature.stk");
  EXPECT_EQ(next.size(), stored.size());
  EXPECT_NE(next, stored);
  EXPECT_TRUE(std::filesystem::exists(runs.second / "output/soil_thaw.stat"));
}

// "[SpinUp]" with the temperature pre-run, through the program on two days
// of the Ammer (response units by soil type): the pre-run goes over the
// same hours as the run, so its mean air temperature of every cell is the
// run's mean temperature ("temperature.mit"), and its thawing minus
// freezing degree days are the sum of the two daily means.
TEST(soil_examples, AmmerTemperaturePreSpinUp) {
  const test::scratch_dir dir;
  const std::filesystem::path basin = ExampleCopy(dir, "ammer", "spinup", 19, 20);
  std::string control = test::ReadFile(basin / "ammer.ctl");
  // The pre-run reads input variable 1: temperature comes first.
  Edit(control, R"(\[meteo_names\]\nprecipitation\ntemperature\n)",
       "[meteo_names]\ntemperature\nprecipitation\n");
  control += "\n[SpinUp]\n1   SpinUp-switch\n1   doTemperaturePreSpinUp\n1   repetitions\n"
             "1   classifying grids\nsoil_types 1 none\n";
  test::WriteFile(basin / "ammer.ctl", control);
  const test::process_result r = test::RunTavro({"ammer.ctl", "-diagfile:output/diag.xml"}, basin);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string diag = test::ReadFile(basin / "output/diag.xml");
  EXPECT_NE(diag.find("pre-SpinUp reached end of defined time range"), std::string::npos);
  const std::vector<double> mean = AsciiGridValues(basin / "output/temperature.mit");
  const std::vector<double> annual = AsciiGridValues(basin / "output/AnnualTemperature");
  const std::vector<double> thawing = AsciiGridValues(basin / "output/thawingDegreeDays");
  const std::vector<double> freezing = AsciiGridValues(basin / "output/FreezingDegreeDays");
  ASSERT_EQ(annual.size(), mean.size());
  ASSERT_EQ(thawing.size(), mean.size());
  ASSERT_EQ(freezing.size(), mean.size());
  long cells = 0;
  for (std::size_t i = 0; i < mean.size(); ++i) {
    if (mean[i] == -9999) continue;
    ++cells;
    // Six significant digits written.
    EXPECT_NEAR(annual[i], mean[i], 1e-4 * std::max(1.0, std::fabs(mean[i]))) << i;
    EXPECT_NEAR(thawing[i] - freezing[i], 2 * annual[i], 1e-4 * std::max(1.0, thawing[i] + freezing[i]))
        << i;
    EXPECT_GE(thawing[i], 0);
    EXPECT_GE(freezing[i], 0);
  }
  EXPECT_GT(cells, 6000);
  EXPECT_TRUE(std::filesystem::exists(basin / "output/Soil_Temperature_Stack"));
}

// --- a tracer in the rain of Huagrahuma ---------------------------------------------

// The soil model of the tracer variant: the tracer mass of every store
// (levels 0..L of every cell) after the set-up and at the end of the run.
class tracer_closure_model : public unsatzonmodellklasse {
 public:
  tracer_closure_model(double& start, double& end, unsatzonmodellklasse::tracer_budget& budget,
                       int& error, const shared_run_values& values, statistics_registry* registry,
                       int capacity, irrigation_entry* irrigation)
      : unsatzonmodellklasse(error, values, registry, capacity, irrigation),
        start_(start),
        end_(end),
        budget_(budget) {}
  void InitTracers(int& error, int count, tracer_entry* table, statistics_registry* registry,
                   int capacity) override {
    unsatzonmodellklasse::InitTracers(error, count, table, registry, capacity);
    if (error == 0 && SoilTracerCount() == 1) start_ = Stored();
  }
  void ReleaseTracers() override {
    Record();
    unsatzonmodellklasse::ReleaseTracers();
  }
  void ReleaseModule() override {
    Record();
    unsatzonmodellklasse::ReleaseModule();
  }

 private:
  // The stores and budget at the end, before anything is released.
  void Record() {
    if (SoilTracerCount() != 1 || end_ >= 0) return;
    end_ = Stored();
    budget_ = TracerBudget(1);
  }
  double Stored() const {
    double sum = 0;
    const stack store = SoilTracer(1).store;
    for (int r = first_row_; r <= last_row_; ++r)
      for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c)
        if (zone_grid_[r][c] != nodata_value_)
          for (int l = 0; l <= LayerCount(); ++l) sum += store[r][c][l];
    return sum;
  }
  double& start_;
  double& end_;
  unsatzonmodellklasse::tracer_budget& budget_;
};

class tracer_closure_factory : public module_factory {
 public:
  tracer_closure_factory(double& start, double& end, unsatzonmodellklasse::tracer_budget& budget)
      : start_(start), end_(end), budget_(budget) {}
  std::unique_ptr<unsatzonmodellklasse> MakeSoilModel(int& error, const shared_run_values& values,
                                                      statistics_registry* registry, int capacity,
                                                      irrigation_entry* irrigation) override {
    return std::make_unique<tracer_closure_model>(start_, end_, budget_, error, values, registry,
                                                  capacity, irrigation);
  }

 private:
  double& start_;
  double& end_;
  unsatzonmodellklasse::tracer_budget& budget_;
};

// The variant of examples/huagrahuma with one conservative, non-evaporating
// tracer of concentration 1 in the rain: over four days with rain the
// stores plus what left with interflow, baseflow and direct runoff equal
// the input, to 1e-9.
// The tracer variant of Huagrahuma's control file: one tracer, and its
// concentration 1 in the rain as a grid of default value 1.
void TracerVariant(std::string& control) {
  const auto replace = [&](const std::string& from, const std::string& to) {
    ASSERT_NE(control.find(from), std::string::npos) << from;
    control.replace(control.find(from), from.size(), to);
  };
  replace("[substance_transport]\n0       no tracers\n",
          "[substance_transport]\n1\nCl non_radioactive non_evaporating min_conc = 0 "
          "max_conc = 1000 mg/l soilini = 0 gwini = 0 statcode = 1001 gridcode = 3 path = t_ "
          "statext = tab gridext = stk\n");
  replace("\n7       the grids of the basin", "\n8       the grids of the basin");
  replace("root_depth1.asc  root_depth1",
          "conc.asc  concflux_tracer_1_input  fillcode = 0  readcode = 0  defaultValue = 1  "
          "writecode = 0\nroot_depth1.asc  root_depth1");
}

TEST(soil_examples, TracerInTheRainClosesItsMass) {
  test::diag_capture cap;
  const test::scratch_dir dir;
  const std::filesystem::path basin = ExampleCopy(dir, "huagrahuma", "run", 2, 5);
  std::string control = test::ReadFile(basin / "huagrahuma.ctl");
  TracerVariant(control);
  test::WriteFile(basin / "huagrahuma_tracer.ctl", control);
  double start = -1, end = -1;
  unsatzonmodellklasse::tracer_budget budget;
  tracer_closure_factory factory(start, end, budget);
  const int code = test::RunApplicationIn(basin, "huagrahuma_tracer.ctl", cap.log(), factory);
  ASSERT_EQ(code, 0) << test::ReadFile(cap.dir() / "diag.xml");
  EXPECT_EQ(start, 0);
  EXPECT_GT(budget.input, 0);
  EXPECT_GT(budget.direct_runoff + budget.interflow + budget.baseflow, 0);
  const double out = budget.interflow + budget.baseflow + budget.exfiltration +
                     budget.direct_runoff + budget.decayed;
  EXPECT_NEAR(end + out, start + budget.input, 1e-9 * budget.input)
      << "end " << end << ", out " << out << ", input " << budget.input;
}

// The tracer variant, five days and five more started from the first
// run's state (readgrid 1, grids as binary doubles): the tracer stack
// (levels 0..n, double binary) and the storage file's tracer blocks carry
// the run on exactly, so the stack at the end, the tracer's subbasin table
// of days 6 to 10 and the storage section written at the end are those of
// the unbroken run.
TEST(soil_examples, TracerRestartContinuesExactly) {
  const test::scratch_dir dir;
  const split_runs runs = RunSplit(dir, "huagrahuma", 1, 5, 10, [](std::string& control, bool) {
    TracerVariant(control);
  });
  const std::string stored = test::ReadFile(runs.first / "output/t_cl_unsat.stk");
  ASSERT_FALSE(stored.empty());
  const std::string storage = test::ReadFile(runs.first / "output/storage.ftz_0");
  EXPECT_NE(storage.find("1 (0=runoff, 1...9 = tracers)"), std::string::npos);
  const std::string whole = test::ReadFile(runs.whole / "output/t_cl_unsat.stk");
  EXPECT_NE(whole, stored);
  EXPECT_TRUE(whole == test::ReadFile(runs.second / "output/t_cl_unsat.stk"));
  const auto section = [](const std::filesystem::path& file) {
    const std::string text = test::ReadFile(file);
    const std::size_t from = text.find("[unsatzon_model]");
    return from == std::string::npos ? std::string() : text.substr(from, text.find("\n\n", from) - from);
  };
  const std::string end_section = section(runs.whole / "output/storage.ftz_0");
  ASSERT_FALSE(end_section.empty());
  EXPECT_EQ(section(runs.second / "output/storage.ftz_0"), end_section);
  const std::vector<std::string> restarted = Lines(runs.second / "output/t_cl_unsat.tab");
  const std::vector<std::string> unbroken = Lines(runs.whole / "output/t_cl_unsat.tab");
  ASSERT_GT(restarted.size(), 120u);
  ASSERT_EQ(unbroken.size(), restarted.size() + 120);
  for (std::size_t i = restarted.size() - 120; i < restarted.size(); ++i)
    EXPECT_EQ(restarted[i], unbroken[i + 120]) << "line " << i;
}

}  // namespace
}  // namespace tavro
