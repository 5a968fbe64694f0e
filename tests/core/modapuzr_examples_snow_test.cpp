// The Ammer example's snow model through the application, from a copy of the
// example folder run from 15 April to 10 June 2013: the snow water balance of
// every cell and of the basin closes to round-off over the run (snow + rain
// in, outflow out, the pack's change), snow falls on the ridges in the cold
// spells and the statistics tables of the example are written every hour.
// The same example with the energy balance (method 5: station humidity and
// wind, the radiation and cloudiness of the evapotranspiration model) from
// 20 May to 30 June 2013: the balance closes per cell and step, and the pack
// and surface temperatures stay finite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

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

template <class Model, class Record>
using recording_factory = test::snow_model_factory<Model, Record>;

// What the energy-balance run records: the module's balance, the sums of
// the registered grids per cell, and every breach of the checks per step
// (the first one described).
struct energy_record {
  balance_report balance;
  bool balanced = false;
  int steps = 0;
  int cells = 0;
  // Checks of every cell and step, counted.
  int taken_by_evaporation_model = 0;  // total != S + L at the step start
  int split_not_input = 0;             // snow + rain != the water input
  int total_not_sum = 0;               // total != S + L at the step end
  int negative_store = 0;              // S, L or outflow below 0
  int water_without_snow = 0;          // no pack, no snowfall, yet water gained or lost
  int bad_temperature = 0;             // a pack whose temperatures are not finite in 173..273.16 K
  int nan_temperature = 0;             // NaN or infinity anywhere
  int books_disagree = 0;              // balance's in or storage != the grids'
  std::string first_fault;
  double largest_pack = 0;             // mm
  long snow_cell_steps = 0;            // cell steps with a pack at the end
  double largest_step_sublimation = 0; // |implied evaporation| of one cell step, mm
  double basin_in = 0;                 // snow + rain from the grids, mm summed over cells
  double basin_outflow = 0;
  double basin_evaporation = 0;        // balance's out − grid outflow
};

// The snow model of the energy-balance run: checks every cell and step
// against the registered grids and, at the end, the balance's books.
class recording_energy_snow : public schneemodellklasse {
 public:
  recording_energy_snow(energy_record& record, int& error, const shared_run_values& values,
                        statistics_registry* registry, int capacity)
      : schneemodellklasse(error, values, registry, capacity), record_(record) {}

  void RunStep(long hour, long day, long month, long year) override {
    const grid solid = Grid("snowstorage_solid");
    const grid liquid = Grid("snowstorage_liquid");
    const grid total = Grid("snow_storage_total");
    const grid snow = Grid("snow_fraction");
    const grid rain = Grid("rain_fraction");
    const grid outflow = Grid("snowcover_outflow");
    const grid pack_t = Grid("snowtemp");
    const grid surface_t = Grid("surftemp");
    if (sums_.empty()) {
      sums_.assign(static_cast<std::size_t>((Nrows() + 1) * (Ncols() + 1)), {});
      for (int r = FirstRow(); r <= LastRow(); ++r)
        for (int c = 1; c <= Ncols(); ++c) Sum(r, c).start = solid[r][c] + liquid[r][c];
    }
    std::vector<double> before(sums_.size(), 0.0);
    for (int r = FirstRow(); r <= LastRow(); ++r)
      for (int c = 1; c <= Ncols(); ++c) {
        if (ZoneGrid()[r][c] == NodataValue()) continue;
        before[Index(r, c)] = solid[r][c] + liquid[r][c];
        // The energy-balance methods keep their own sublimation: the
        // evaporation model only clears its demands under snow.
        if (std::fabs(total[r][c] - before[Index(r, c)]) > 1e-12)
          Fault(record_.taken_by_evaporation_model, r, c, "evaporation model took from the pack");
      }
    schneemodellklasse::RunStep(hour, day, month, year);
    ++record_.steps;
    for (int r = FirstRow(); r <= LastRow(); ++r)
      for (int c = 1; c <= Ncols(); ++c) {
        if (ZoneGrid()[r][c] == NodataValue()) continue;
        const double after = solid[r][c] + liquid[r][c];
        const double in = snow[r][c] + rain[r][c];
        // Δ(S + L) = snow + rain − outflow − evaporation, so this is the
        // evaporation of the step.
        const double evaporation = in - outflow[r][c] - (after - before[Index(r, c)]);
        cell_sums& sum = Sum(r, c);
        sum.in += in;
        sum.outflow += outflow[r][c];
        sum.end = after;
        // The split into snow and rain keeps the water input.
        if (std::fabs(in - WaterInput()[r][c]) > 1e-12 * std::max(1.0, in))
          Fault(record_.split_not_input, r, c, "snow + rain is not the water input");
        if (std::fabs(total[r][c] - after) > 1e-12 * std::max(1.0, after))
          Fault(record_.total_not_sum, r, c, "total is not S + L");
        if (solid[r][c] < 0 || liquid[r][c] < 0 || outflow[r][c] < 0)
          Fault(record_.negative_store, r, c, "negative store or outflow");
        if (before[Index(r, c)] == 0 && snow[r][c] == 0 && std::fabs(evaporation) > 1e-12)
          Fault(record_.water_without_snow, r, c, "water gained or lost without snow");
        for (double t : {pack_t[r][c], surface_t[r][c]})
          if (!std::isfinite(t)) Fault(record_.nan_temperature, r, c, "temperature not finite");
        if (after > 0) {
          ++record_.snow_cell_steps;
          record_.largest_step_sublimation =
              std::max(record_.largest_step_sublimation, std::fabs(evaporation));
          for (double t : {pack_t[r][c], surface_t[r][c]})
            if (!(t > 173 && t <= 273.16 + 1e-9))
              Fault(record_.bad_temperature, r, c, "pack temperature " + std::to_string(t) + " K");
        }
        record_.largest_pack = std::max(record_.largest_pack, after);
      }
  }

  void ReleaseModule() override {
    if (const water_balance* b = Balance()) {
      record_.balance = b->Report();
      record_.balanced = test::BalanceClosesWithin(*b, 1e-9);
      if (!record_.balanced) std::cout << test::BalanceClosesWithin(*b, 1e-9).message() << "\n";
      // The balance's books against the registered grids, cell by cell.
      for (int r = FirstRow(); r <= LastRow(); ++r)
        for (int c = 1; c <= Ncols(); ++c) {
          if (ZoneGrid()[r][c] == NodataValue() || !b->IsCell(r, c)) continue;
          ++record_.cells;
          const balance_totals t = b->Cell(r, c);
          const cell_sums& sum = Sum(r, c);
          const auto near = [](double a, double x) {
            return std::fabs(a - x) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(x)});
          };
          if (!near(t.in, sum.in) || !near(t.storage_start, sum.start) || !near(t.storage_end, sum.end))
            Fault(record_.books_disagree, r, c, "balance in or storage differs from the grids");
          record_.basin_in += sum.in;
          record_.basin_outflow += sum.outflow;
          record_.basin_evaporation += t.out - sum.outflow;
        }
    }
    schneemodellklasse::ReleaseModule();
  }

 private:
  struct cell_sums {
    double start = 0;
    double end = 0;
    double in = 0;
    double outflow = 0;
  };
  grid Grid(const char* name) { return GridStore()->operator[](FindGrid(name, false)).data; }
  std::size_t Index(int r, int c) const { return static_cast<std::size_t>(r * (Ncols() + 1) + c); }
  cell_sums& Sum(int r, int c) { return sums_[Index(r, c)]; }
  void Fault(int& count, int r, int c, const std::string& what) {
    if (count++ == 0 && record_.first_fault.empty())
      record_.first_fault = what + " at (" + std::to_string(r) + ", " + std::to_string(c) + "), step " +
                            std::to_string(record_.steps + 1);
  }

  energy_record& record_;
  std::vector<cell_sums> sums_;
};

// Sets the value of the control-file line "<number> <key> ...".
void SetLineValue(std::string& control, const std::string& key, const std::string& value) {
  const std::string before = control;
  control = std::regex_replace(control, std::regex(R"(\n\d+(\s+)" + key + ")"), "\n" + value + "$1");
  EXPECT_NE(control, before) << key;
}

int CountLines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(examples_run, AmmerSnowBalanceClosesAndSnowFallsOnTheRidges) {
  test::diag_capture cap;
  test::ammer_copy ammer(cap);
  ammer.EndOn(10, 6);
  snow_record record;
  recording_factory<recording_snow, snow_record> factory(record);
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

TEST(examples_run, AmmerEnergyBalanceSnowClosesItsBalanceWithFiniteTemperatures) {
  test::diag_capture cap;
  energy_record record;
  recording_factory<recording_energy_snow, energy_record> factory(record);
  const auto edit = [](std::string& control) {
    SetLineValue(control, "start day", "20");
    SetLineValue(control, "start month", "5");
    SetLineValue(control, "end day", "30");
    SetLineValue(control, "end month", "6");
    SetLineValue(control, "snow method", "5");
    // The lines of the energy-balance methods after the readgrid line: pack
    // and surface temperature grids and tables, the slide grids and their
    // parameters (read, not used by method 5), long-wave radiation as
    // computed.
    const std::size_t at = control.find("0       readgrid: 0 starts without snow");
    ASSERT_NE(at, std::string::npos);
    control.insert(control.find('\n', at) + 1,
                   "snowtemp.asc            snow pack temperature, K\n"
                   "0       its writecode\n"
                   "snowtemp.stat 2001      per subbasin, every hour\n"
                   "surftemp.asc            snow surface temperature, K\n"
                   "0       its writecode\n"
                   "surftemp.stat 2001      per subbasin, every hour\n"
                   "input_mass.asc          slides only\n"
                   "0       its writecode\n"
                   "input_mass.stat 0       no table\n"
                   "mobile_mass.asc         slides only\n"
                   "0       its writecode\n"
                   "mobile_mass.stat 0      no table\n"
                   "deposition.asc          slides only\n"
                   "0       its writecode\n"
                   "deposition.stat 0       no table\n"
                   "60      maxDepositionSlope, degrees\n"
                   "100     maxDepositionFactor, mm on flat ground\n"
                   "30      minSlideSlope, degrees\n"
                   "0.5     slideMassFrac\n"
                   "1       LWINcorr\n"
                   "1       LWOUTcorr\n");
  };
  test::ammer_copy ammer(cap);
  edit(ammer.control);
  EXPECT_EQ(ammer.Run(factory), 0);
  const std::filesystem::path& basin = ammer.basin();

  // 20 May hour 1 to 30 June hour 24.
  const int hours = 24 * (12 + 30);
  EXPECT_EQ(record.steps, hours);
  EXPECT_EQ(record.balance.steps, hours);
  EXPECT_GT(record.cells, 0);
  std::cout << "Ammer energy balance: largest pack " << record.largest_pack << " mm, "
            << record.snow_cell_steps << " cell steps with snow; basin sums over cells: in "
            << record.basin_in << " mm, outflow " << record.basin_outflow << " mm, evaporation "
            << record.basin_evaporation << " mm; largest sublimation of a cell step "
            << record.largest_step_sublimation << " mm\n";
  EXPECT_TRUE(record.first_fault.empty()) << record.first_fault;
  EXPECT_EQ(record.taken_by_evaporation_model, 0);
  EXPECT_EQ(record.split_not_input, 0);
  EXPECT_EQ(record.total_not_sum, 0);
  EXPECT_EQ(record.negative_store, 0);
  EXPECT_EQ(record.water_without_snow, 0);
  EXPECT_EQ(record.nan_temperature, 0);
  EXPECT_EQ(record.bad_temperature, 0);
  EXPECT_EQ(record.books_disagree, 0);
  // Per cell, per step and for the basin, Δ(S + L) = snow + rain − outflow −
  // evaporation to round-off.
  EXPECT_TRUE(record.balanced);
  // Snow fell in the cold spell of late May and melted again.
  EXPECT_GT(record.snow_cell_steps, 0);
  EXPECT_GT(record.largest_pack, 1);
  EXPECT_GT(record.basin_outflow, 0);
  // Sublimation and condensation stay within what the energy allows: 1 mm
  // in an hour would need some 790 W/m² of latent heat (2.8355 MJ/kg). The
  // largest losses come from melting packs whose ice-bulb temperature is
  // below 0 °C: their surplus energy sublimates (about 0.5 mm in an hour of
  // 500 Wh/m² radiation at 1,500 m in late May).
  EXPECT_LT(record.largest_step_sublimation, 1);
  // The temperature tables: three header lines and one line per hour, all
  // numbers.
  for (const char* table : {"snowtemp.stat", "surftemp.stat"}) {
    const std::string text = test::ReadFile((basin / "output" / table).string());
    EXPECT_EQ(CountLines(text), 3 + hours) << table;
    EXPECT_FALSE(std::regex_search(text, std::regex(R"(\b(nan|inf)\b)", std::regex::icase))) << table;
  }
}

}  // namespace
}  // namespace tavro
