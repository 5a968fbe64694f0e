// The runoff of glacierized subbasins on its way to discharge routing, in
// whole runs of the Huagrahuma example with snow (its own air temperature)
// and static glaciers (ice above 4,050 m, firn from 3,980 m; the cells are
// wholly glacierized, g = 1, or free, g = 0).
//
// Routing reads the runoff arrays of surface routing when it is on, else
// the soil model's: the water of the glaciers must reach them, once. The
// closing balance of the catchment from the end of the first hour to the
// end of the run, in mm summed over the cells (the basin's "RelCellArea" is
// 1 everywhere: every cell weighs 1), measured by checking modules after
// each step:
//   P + M = ET + Q + Δ(snow + soil + surface + runoff storages + glacier storages)
// P the water input of the snow model ("precipitation"), M the melt of ice
// and firn (g times the cell's melt: it comes from the glacier body, which
// is outside the balance), ET what the soil columns evaporated and
// transpired (weight 1 − g, their share of the cell), Q the runoff handed
// to routing (Qg of each subbasin times its cells), the snow packs, the
// soil water θ dz of the soil share, the water on the cells, the linear
// storages of direct runoff and interflow of surface routing or the soil
// model (q m / (1 − m) for the outflow q) and the three glacier storages of
// each subbasin (the outflow q over the glacier share fG holds
// q e / (1 − e), e = exp(−1 / k), k in steps). Without a flow-time grid no
// water waits in the flow-time zones at a step's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "core/gridstore.h"
#include "core/modapuzr.h"
#include "core/modapuzr_examples_fixture.h"
#include "core/waterbal.h"
#include "lateral/surfrout.h"
#include "snow/snowmod.h"
#include "soil/unsatzon.h"
#include "support/diag_capture.h"
#include "support/example_split.h"
#include "support/huagrahuma_variants.h"
#include "support/test_support.h"
#include "tables/soiltab.h"

namespace tavro {
namespace {

using test::Edit;

// Catchment totals (mm summed over the cells) from the end of step 1.
struct catchment_record {
  long steps = 0;  // snow steps begun
  double precipitation = 0, melt = 0, et = 0, routed = 0, glacier_runoff = 0;
  // The latest stores of each module, and the sum at the end of step 1.
  double snow = 0, glacier = 0, soil = 0, surface = 0, runoff_storages = 0;
  double start = 0;
  double cells = 0;  // catchment cells
  // Without surface routing, what the soil model hands to routing in the
  // step and what its runoff storages hold.
  double soil_routed = 0, soil_storages = 0;
  double Stores() const { return snow + glacier + soil + surface + runoff_storages; }
};

grid Named(modelobject& module, const std::string& name) {
  const int index = module.FindGrid(name, false);
  return index > 0 ? module.Record(index)->data : nullptr;
}

// Calls body(r, c, g) for every catchment cell of the module, g its glacier
// fraction (0..1).
template <typename Body>
void ForCells(teilmodellklasse& module, Body&& body) {
  const grid zones = module.ZoneGrid();
  const grid glacier = Named(module, "ice_firn");
  const column_range* ranges = module.ColumnRanges();
  for (int r = module.FirstRow(); r <= module.LastRow(); ++r)
    for (int c = ranges[r].first; c <= ranges[r].last; ++c) {
      if (zones[r][c] == module.NodataValue()) continue;
      body(r, c, glacier ? std::clamp(glacier[r][c], 0.0, 1.0) : 0.0);
    }
}

class checking_snow : public schneemodellklasse {
 public:
  checking_snow(catchment_record& record, int& error, const shared_run_values& values,
                statistics_registry* registry, int capacity)
      : schneemodellklasse(error, values, registry, capacity), rec_(record) {}

  void RunStep(long hour, long day, long month, long year) override {
    schneemodellklasse::RunStep(hour, day, month, year);
    ++rec_.steps;
    const grid input = WaterInput();
    const grid ice = Named(*this, "melt_from_ice");
    const grid firn = Named(*this, "melt_from_firn");
    const grid pack = Named(*this, "snow_storage_total");
    double p = 0, m = 0;
    rec_.snow = 0;
    ForCells(*this, [&](int r, int c, double g) {
      p += input[r][c];
      m += g * (ice[r][c] + firn[r][c]);
      rec_.snow += pack[r][c];
    });
    // The storages hold depths over the glacierized part of a subbasin
    // of N cells; their runoff is fG times their outflows.
    const glacier_configuration& k = GlacierConfiguration();
    const double constants[3] = {k.kice_els, k.kfirn_els, k.ksnow_els};
    double runoff = 0;
    rec_.glacier = 0;
    for (int j = 1; j <= SubbasinCount(); ++j) {
      const subbasin_glacier_share& s = GlacierShares()[static_cast<std::size_t>(j)];
      if (!s.has_glacier) continue;
      for (int i = 0; i < 3; ++i) {
        const double q = StorageOutflows(i)[static_cast<std::size_t>(j)];
        const double e = std::exp(-1.0 / constants[i]);
        runoff += s.glacier_fraction_sum * q;
        rec_.glacier += s.glacier_fraction_sum * q * e / (1 - e);
      }
    }
    if (rec_.steps > 1) {
      rec_.precipitation += p;
      rec_.melt += m;
      rec_.glacier_runoff += runoff;
    }
  }

 private:
  catchment_record& rec_;
};

class checking_soil : public unsatzonmodellklasse {
 public:
  checking_soil(catchment_record& record, int& error, const shared_run_values& values,
                statistics_registry* registry, int capacity, irrigation_entry* irrigation)
      : unsatzonmodellklasse(error, values, registry, capacity, irrigation), rec_(record) {}

  void RunStep(long hour, long day, long month, long year) override {
    std::vector<double> before;
    ForCells(*this, [&](int r, int c, double) { before.push_back(Evaporated(r, c)); });
    unsatzonmodellklasse::RunStep(hour, day, month, year);
    if (rec_.steps < 2) return;
    std::size_t i = 0;
    ForCells(*this, [&](int r, int c, double g) {
      rec_.et += (1 - g) * (Evaporated(r, c) - before[i++]);
    });
  }

  void EndTimeStep(long hour, long day, long month, long year) override {
    unsatzonmodellklasse::EndTimeStep(hour, day, month, year);
    const stack theta = StateStack(kStateTheta);
    const grid pond = StateGrid(kStatePonding);
    const grid types = Named(*this, "soil_types");
    const grid area = Named(*this, "RelCellArea");
    std::vector<double> cells(static_cast<std::size_t>(zone_count_) + 1, 0.0);
    rec_.soil = 0;
    ForCells(*this, [&](int r, int c, double g) {
      const soil_entry& soil = soil_table_[static_cast<int>(types[r][c])];
      double w = pond ? pond[r][c] : 0;
      for (int k = 1; k <= LayerCount(); ++k)
        w += theta[r][c][k] * soil.thickness[static_cast<std::size_t>(k)] * 1000;
      rec_.soil += (1 - g) * w;
      cells[static_cast<std::size_t>(zone_code_index_[ZoneCodeOf(zone_grid_[r][c])])] += 1;
      // Every cell weighs 1 in the sums.
      if (area) {
        EXPECT_EQ(area[r][c], 1);
      }
    });
    rec_.cells = 0;
    for (double n : cells) rec_.cells += n;
    if (RoutedBySurfaceRouting()) return;
    rec_.soil_routed = rec_.soil_storages = 0;
    for (int s = 1; s <= zone_count_; ++s) {
      const double n = cells[static_cast<std::size_t>(s)];
      rec_.soil_routed += Runoff(kRunoffQg, 0, s) * n;
      rec_.soil_storages += n * (LinearStorageContent(Runoff(kRunoffQDd, 0, s), DirectRecession(s)) +
                                 LinearStorageContent(Runoff(kRunoffQIi, 0, s), InterflowRecession(s)));
      // Without a flow-time grid every cell is in zone 1: no water waits
      // in the queue at a step's end.
      EXPECT_EQ(FlowTimeZones().maxzeit[static_cast<std::size_t>(s)], 1);
    }
  }

 private:
  double Evaporated(int r, int c) {
    double sum = Named(*this, "real_evaporation")[r][c];
    for (int k = 1; k <= VegetationLayers(); ++k)
      sum += Named(*this, "real_transpiration" + std::to_string(k))[r][c];
    return sum;
  }

  catchment_record& rec_;
};

class checking_surface_routing : public surfaceroutingclass {
 public:
  checking_surface_routing(catchment_record& record, int& error, const shared_run_values& values,
                           statistics_registry* registry, int capacity)
      : surfaceroutingclass(error, values, registry, capacity), rec_(record) {}

  void SetKelsqd(double* k) override {
    surfaceroutingclass::SetKelsqd(k);
    kelsqd_seen_ = k;
  }
  void SetKelsqi(double* k) override {
    surfaceroutingclass::SetKelsqi(k);
    kelsqi_seen_ = k;
  }

  // The last module to touch the runoff arrays before routing reads them
  // (called when it is off, too).
  void EndTimeStep(long hour, long day, long month, long year) override {
    surfaceroutingclass::EndTimeStep(hour, day, month, year);
    double routed = rec_.soil_routed;
    rec_.surface = 0;
    rec_.runoff_storages = rec_.soil_storages;
    if (GetFlowControl() != 0) {
      std::vector<double> cells(static_cast<std::size_t>(zone_count_) + 1, 0.0);
      const grid surface = Named(*this, "SurfStorSiltingUp");
      ForCells(*this, [&](int r, int c, double) {
        cells[static_cast<std::size_t>(zone_code_index_[ZoneCodeOf(zone_grid_[r][c])])] += 1;
        rec_.surface += surface[r][c];
      });
      double** qg = GetQg();
      const double dt = TimeStepMinutes();
      routed = 0;
      rec_.runoff_storages = 0;
      for (int s = 1; s <= zone_count_; ++s) {
        const double n = cells[static_cast<std::size_t>(s)];
        routed += qg[0][s] * n;
        rec_.runoff_storages +=
            n * (LinearStorageContent(QDd(s), LinearStorageRecession(dt, kelsqd_seen_[s])) +
                 LinearStorageContent(QIi(s), LinearStorageRecession(dt, kelsqi_seen_[s])));
        EXPECT_EQ(MaxZeit(s), 1);
      }
    }
    if (rec_.steps == 1) rec_.start = rec_.Stores();
    if (rec_.steps > 1) rec_.routed += routed;
  }

 private:
  catchment_record& rec_;
  double* kelsqd_seen_ = nullptr;
  double* kelsqi_seen_ = nullptr;
};

class checking_factory : public module_factory {
 public:
  explicit checking_factory(catchment_record& record) : rec_(record) {}
  std::unique_ptr<schneemodellklasse> MakeSnowModel(int& error, const shared_run_values& values,
                                                    statistics_registry* registry,
                                                    int capacity) override {
    return std::make_unique<checking_snow>(rec_, error, values, registry, capacity);
  }
  std::unique_ptr<unsatzonmodellklasse> MakeSoilModel(int& error, const shared_run_values& values,
                                                      statistics_registry* registry, int capacity,
                                                      irrigation_entry* irrigation) override {
    return std::make_unique<checking_soil>(rec_, error, values, registry, capacity, irrigation);
  }
  std::unique_ptr<surfaceroutingclass> MakeSurfaceRouting(int& error,
                                                          const shared_run_values& values,
                                                          statistics_registry* registry,
                                                          int capacity) override {
    return std::make_unique<checking_surface_routing>(rec_, error, values, registry, capacity);
  }

 private:
  catchment_record& rec_;
};

// The surface variant of Huagrahuma (the silting-up model switched off)
// with snow and the static glaciers, 4 to 10 January; surface routing on or
// off. Its soil sheds almost no direct runoff: surface routing carries the
// interflow, and the two runs differ in which module adds the glacier
// runoff (the glaciers' surface water: SurfaceRoutingGlacier in
// tests/lateral/surfrout_test.cpp).
std::filesystem::path GlacierBasin(const test::scratch_dir& dir, bool surface_routing) {
  const std::filesystem::path basin =
      test::ExampleCopy(dir, "huagrahuma", "run", 4, 10, 0, "huagrahuma_surface.ctl");
  test::AddHuagrahumaTemperature(basin);
  test::WriteHuagrahumaIceFirn(basin);
  std::string control = test::ReadFile(basin / "huagrahuma_surface.ctl");
  Edit(control, R"(\nDefaultOutputDirectory = [^\n]*)", "\nDefaultOutputDirectory = output/");
  Edit(control, R"(\[SiltingUpModel\]\n1 )", "[SiltingUpModel]\n0 ");
  if (!surface_routing) Edit(control, R"(\[SurfaceRoutingModel\]\n1 )", "[SurfaceRoutingModel]\n0 ");
  test::HuagrahumaSnow(control, false);
  int grids = 12;
  test::AddStandardGrids(control, grids, {"ice.asc  ice_firn  fillcode = 0  writecode = 0"});
  control += test::StaticIceFirnSection();
  test::WriteFile(basin / "huagrahuma_surface.ctl", control);
  return basin;
}

TEST(examples_run, GlacierRunoffReachesRoutingOnce) {
  for (const bool surface_routing : {true, false}) {
    SCOPED_TRACE(surface_routing ? "surface routing on" : "surface routing off");
    test::diag_capture cap;
    const test::scratch_dir dir;
    const std::filesystem::path basin = GlacierBasin(dir, surface_routing);
    catchment_record rec;
    checking_factory factory(rec);
    const int code = test::RunApplicationIn(basin, "huagrahuma_surface.ctl", cap.log(), factory);
    ASSERT_EQ(code, 0) << test::ReadFile(cap.dir() / "diag.xml");
    ASSERT_EQ(rec.steps, 7 * 24);
    const double change = rec.Stores() - rec.start;
    const double residual = rec.precipitation + rec.melt - rec.et - rec.routed - change;
    // The figures as means over the catchment, mm.
    const double n = rec.cells;
    std::cout << (surface_routing ? "surface routing on" : "surface routing off")
              << ", closing balance over the catchment, mm: P " << rec.precipitation / n
              << " + ice and firn melt " << rec.melt / n << " = ET " << rec.et / n
              << " + routed " << rec.routed / n << " (glacier runoff " << rec.glacier_runoff / n
              << ") + storage change " << change / n
              << " (snow, soil, surface, runoff and glacier storages) + residual " << residual / n
              << "\n";
    // The glaciers give water that matters to the balance.
    EXPECT_GT(rec.glacier_runoff, 0.1 * rec.routed);
    EXPECT_LE(std::fabs(residual),
              kBalanceTolerance * std::max(rec.precipitation + rec.melt, rec.routed));
  }
}

// A soil model that compares, at every step end, its total runoff with the
// sum of its parts: without the snow model no glacier runoff joins them.
class parts_checking_soil : public unsatzonmodellklasse {
 public:
  parts_checking_soil(double& worst, int& error, const shared_run_values& values,
                      statistics_registry* registry, int capacity, irrigation_entry* irrigation)
      : unsatzonmodellklasse(error, values, registry, capacity, irrigation), worst_(worst) {}
  void EndTimeStep(long hour, long day, long month, long year) override {
    unsatzonmodellklasse::EndTimeStep(hour, day, month, year);
    for (int s = 1; s <= zone_count_; ++s)
      worst_ = std::max(worst_, std::fabs(Runoff(kRunoffQg, 0, s) -
                                          (Runoff(kRunoffQDd, 0, s) + Runoff(kRunoffQIi, 0, s) +
                                           Runoff(kRunoffQBb, 0, s))));
  }

 private:
  double& worst_;
};

class parts_factory : public module_factory {
 public:
  explicit parts_factory(double& worst) : worst_(worst) {}
  std::unique_ptr<unsatzonmodellklasse> MakeSoilModel(int& error, const shared_run_values& values,
                                                      statistics_registry* registry, int capacity,
                                                      irrigation_entry* irrigation) override {
    return std::make_unique<parts_checking_soil>(worst_, error, values, registry, capacity,
                                                 irrigation);
  }

 private:
  double& worst_;
};

// The glacier grid listed, the snow model off (Huagrahuma as shipped, the
// static glaciers above, 4 January): the glacierized subbasins' runoff is
// that of their soil share, step by step, never added to the step before.
TEST(examples_run, GlacierSubbasinsWithoutSnowModelCarryNoEarlierRunoff) {
  test::diag_capture cap;
  const test::scratch_dir dir;
  const std::filesystem::path basin = test::ExampleCopy(dir, "huagrahuma", "run", 4, 4);
  test::WriteHuagrahumaIceFirn(basin);
  std::string control = test::ReadFile(basin / "huagrahuma.ctl");
  int grids = 7;
  test::AddStandardGrids(control, grids, {"ice.asc  ice_firn  fillcode = 0  writecode = 0"});
  test::WriteFile(basin / "huagrahuma.ctl", control);
  double worst = 0;
  parts_factory factory(worst);
  ASSERT_EQ(test::RunApplicationIn(basin, "huagrahuma.ctl", cap.log(), factory), 0)
      << test::ReadFile(cap.dir() / "diag.xml");
  EXPECT_LE(worst, 1e-12);
}

}  // namespace
}  // namespace tavro
