// Tracers carried by the soil column computation: on a small grid, the
// mass of a non-evaporating tracer closes over the run (stores of every
// level plus what left with interflow, baseflow, exfiltration and direct
// runoff plus what decayed equal the start plus the input), for fixed and
// dynamic inner steps, with ponding and with decay; rain of concentration 1
// on a tracer-free soil never gives a runoff above concentration 1; an
// evaporating tracer's direct runoff carries the surface concentration; the
// set-up's stacks, grids and its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/errcodes.h"
#include "core/gridstore.h"
#include "core/tracerrec.h"
#include "soil/unsatzon_column_harness.h"
#include "soil/unsatzon_solutes.h"

namespace tavro {
namespace {

using test::column_harness;
using test::harness_options;

struct tracer_fixture {
  explicit tracer_fixture(const harness_options& o, tracer_entry e) : h(o) {
    table[1] = std::move(e);
    input = h.Add("concflux_tracer_1_input", 1);
  }
  void SetUp() {
    ASSERT_EQ(h.Make(), 0) << test::ReadFile(h.cap.dir() / "diag.xml");
    h.model->SetUpSoilTracers(1, table.data(), h.registry.data(), kStatisticsRegistryCapacity);
  }
  // The model's whole second set-up phase with the tracer (zones, runoff
  // arrays, a stored section with readgrid 1); its error code.
  int Init() {
    int error = -1;
    h.model->InitTracers(error, 1, table.data(), h.registry.data(), kStatisticsRegistryCapacity);
    if (error == 0) h.model->SetInitialised(1);
    return error;
  }
  // Tracer mass in the stores of every cell, levels 0..L.
  double StoredMass() const {
    const auto& s = h.model->SoilTracer(1);
    double sum = 0;
    for (int r = 1; r <= h.o_.nrows; ++r)
      for (int c = 1; c <= h.o_.ncols; ++c)
        for (int l = 0; l <= h.model->LayerCount(); ++l) sum += s.store[r][c][l];
    return sum;
  }
  column_harness h;
  std::vector<tracer_entry> table = std::vector<tracer_entry>(2);
  grid input = nullptr;
};

tracer_entry Chloride(double soilini = 0, double gwini = 0) {
  tracer_entry e;
  e.id[0] = 'c';
  e.id[1] = 'l';
  e.id[2] = '_';
  e.max_conc = 1e6;
  e.soilini = soilini;
  e.gwini = gwini;
  e.statext = "tab";
  e.gridext = "stk";
  return e;
}

// Loam over a slower subsoil: interflow leaves the upper horizon.
const std::string kLayeredLoam =
    "1 soil1 {\n method = MultipleHorizons;\n layers = 4 6;\n ksat = 2.8935e-5 2.8935e-7;\n"
    " theta_sat = 0.43;\n theta_res = 0.078;\n alpha = 3.6;\n Par_n = 1.56;\n Par_tau = 0.5;\n"
    " thickness = 0.1;\n}";

// A silt whose macropores take rain above 2 mm/h down to 0.45 m, at most
// 20 mm/h.
const std::string kMacroporeSilt = test::SoilBlock(
    1, 10, 0.1, 1e-6, 0.46, 0.034, 1.6, 1.37,
    " PMacroThresh = 2;\n MacroCapacity = 20;\n MacroDepth = 0.45;\n CapacityRedu = 0.8;\n");

TEST(soil_tracers, MassClosesOverTheRun) {
  struct closure_case {
    std::string name;
    int method, pond, sub_steps;
    double half_time;
    std::string soil = kLayeredLoam;
  } cases[] = {
      {"fixed inner step", 2, 0, 1, kNoHalfTime},
      {"dynamic inner steps, two sub-steps", 3, 0, 2, kNoHalfTime},
      {"ponding", 2, 1, 1, kNoHalfTime},
      {"decay, dynamic inner steps", 3, 0, 1, 0.5},
      {"macropores", 3, 0, 1, kNoHalfTime, kMacroporeSilt},
  };
  for (const closure_case& t : cases) {
    harness_options o;
    o.nrows = 2;
    o.ncols = 2;
    o.method = t.method;
    o.pond = t.pond;
    o.sub_steps = t.sub_steps;
    o.min_step = 60;
    o.q0 = 2;  // baseflow from the table depth
    o.density = 20;
    o.soils = {t.soil};
    tracer_entry e = Chloride(0.5, 2);
    if (t.half_time > 0) {
      e.radioactive = 1;
      e.half_time = t.half_time;
    }
    tracer_fixture f(o, e);
    f.h.Fill(f.h.slope, 10);  // interflow needs a slope
    f.SetUp();
    column_harness& h = f.h;
    const double start = f.StoredMass();
    ASSERT_GT(start, 0) << t.name;
    h.input[1][1] = 30;
    h.input[1][2] = 3;
    h.input[2][1] = 0;
    h.input[2][2] = 12;
    double macropore_mm = 0;
    for (int step = 0; step < 12 * t.sub_steps; ++step) {
      if (step == 6 * t.sub_steps) h.Fill(h.input, 0);
      h.SubStep();
      macropore_mm += h.model->ExchangeGrid(kExchangeMacropore)[1][1];
    }
    const auto& b = h.model->TracerBudget(1);
    EXPECT_GT(b.input, 0) << t.name;
    // The silt sheds no interflow; its macropores take rain in.
    EXPECT_GT(t.soil == kLayeredLoam ? b.interflow : macropore_mm, 0) << t.name;
    EXPECT_GT(b.baseflow, 0) << t.name;
    EXPECT_EQ(b.decayed > 0, t.half_time > 0) << t.name;
    const double out = b.interflow + b.baseflow + b.exfiltration + b.direct_runoff + b.decayed;
    EXPECT_NEAR(f.StoredMass() + out, start + b.input, 1e-9 * (start + b.input)) << t.name;
  }
}

// Half-life 1 d in a closed column (no slope, no baseflow, rain without
// the tracer), 60-min steps: every level decays once per inner step by the
// inner step's factor, so after 24 steps half the mass is left, with one
// inner step a sub-step and with four alike (the sub-step's factor applied
// in each of four inner steps would leave 1/16).
TEST(soil_tracers, DecayHalvesTheMassAfterOneHalfLifeWhateverTheInnerSteps) {
  for (const int method : {2, 3}) {
    harness_options o;
    o.method = method;
    o.min_step = 900;  // with a fast sand: four inner steps of 15 min
    o.soils = {test::SoilBlock(1, 10, 0.1, 2.8935e-4, 0.43, 0.078, 3.6, 1.56)};
    tracer_entry e = Chloride(0.5, 2);
    e.radioactive = 1;
    e.half_time = 1;
    tracer_fixture f(o, e);
    f.SetUp();
    f.input[1][1] = 0;
    const double start = f.StoredMass();
    for (int step = 0; step < 24; ++step) {
      f.h.Fill(f.h.input, 1);
      f.h.SubStep();
      if (method == 3) {
        ASSERT_EQ(f.h.model->ExchangeGrid(kExchangeSubsteps)[1][1], 4);
      }
    }
    const auto& b = f.h.model->TracerBudget(1);
    EXPECT_EQ(b.interflow + b.baseflow + b.direct_runoff, 0) << method;
    EXPECT_NEAR(f.StoredMass(), start / 2, 1e-9 * start) << method;
    EXPECT_NEAR(b.decayed, start / 2, 1e-9 * start) << method;
  }
}

// Everything at concentration 1, the soil and the rain, and more rain than
// the loam takes: direct runoff and baseflow leave the subbasin at
// concentration 1, with one sub-step and with two, for masses and for
// concentrations alike (booking the tracer S-fold but the water once gives
// 2 with two sub-steps; taking the baseflow layer's mass for a
// concentration gives its water in mm).
TEST(soil_tracers, RunoffConcentrationsDoNotDependOnTheSubStepCount) {
  for (const int S : {1, 2}) {
    for (const int evaporating : {0, 1}) {
      harness_options o;
      o.sub_steps = S;
      o.q0 = 2;
      tracer_entry e = Chloride(1, 1);
      e.evaporating = evaporating;
      tracer_fixture f(o, e);
      ASSERT_EQ(f.h.Make(), 0) << test::ReadFile(f.h.cap.dir() / "diag.xml");
      ASSERT_EQ(f.Init(), 0) << test::ReadFile(f.h.cap.dir() / "diag.xml");
      f.h.Fill(f.h.input, 200);
      for (int step = 1; step <= 2; ++step) {
        f.h.TimeStep({step, 1, 1, 2000});
        const unsatzonmodellklasse& m = *f.h.model;
        ASSERT_GT(m.Runoff(kRunoffQD, 0, 1), 0);
        ASSERT_GT(m.Runoff(kRunoffQBb, 0, 1), 0);
        EXPECT_NEAR(m.Runoff(kRunoffQD, 1, 1), 1, 1e-9) << S << evaporating;
        EXPECT_NEAR(m.Runoff(kRunoffQBb, 1, 1), 1, 1e-9) << S << evaporating;
      }
    }
  }
}

// One and eight threads give the same stores and run budgets, bit for bit.
TEST(soil_tracers, ThreadCountDoesNotChangeTheResult) {
  std::vector<std::vector<double>> results;
  for (const int threads : {1, 8}) {
    harness_options o;
    o.nrows = 6;
    o.ncols = 3;
    o.method = 3;
    o.min_step = 60;
    o.q0 = 2;
    o.density = 20;
    o.soils = {kLayeredLoam};
    tracer_entry e = Chloride(0.5, 2);
    e.radioactive = 1;
    e.half_time = 3;
    tracer_fixture f(o, e);
    f.h.Fill(f.h.slope, 10);
    f.SetUp();
    for (int r = 1; r <= 6; ++r)
      for (int c = 1; c <= 3; ++c) f.h.input[r][c] = 5.0 * r + c;
    for (int step = 0; step < 6; ++step) f.h.SubStep(threads);
    std::vector<double> v;
    const auto& s = f.h.model->SoilTracer(1);
    for (int r = 1; r <= 6; ++r)
      for (int c = 1; c <= 3; ++c)
        for (int l = 0; l <= f.h.model->LayerCount(); ++l) v.push_back(s.store[r][c][l]);
    const auto& b = f.h.model->TracerBudget(1);
    for (double x : {b.input, b.decayed, b.interflow, b.baseflow, b.direct_runoff}) v.push_back(x);
    results.push_back(v);
  }
  ASSERT_EQ(results[0].size(), results[1].size());
  for (std::size_t i = 0; i < results[0].size(); ++i) EXPECT_EQ(results[0][i], results[1][i]) << i;
}

// Rain of concentration 1 on a soil without the tracer: direct runoff and
// interflow never carry more than concentration 1.
TEST(soil_tracers, RunoffNeverExceedsTheRainsConcentration) {
  struct soil_case {
    std::string name, soil;
  } cases[] = {
      {"layered loam", kLayeredLoam},
      {"silt with macropores", kMacroporeSilt},
  };
  for (const soil_case& t : cases) {
    harness_options o;
    o.nrows = 1;
    o.ncols = 2;
    o.method = 3;
    o.min_step = 60;
    o.density = 20;
    o.soils = {t.soil};
    tracer_fixture f(o, Chloride());
    f.h.Fill(f.h.slope, 10);
    f.SetUp();
    column_harness& h = f.h;
    h.Fill(h.input, 40);
    const auto& s = h.model->SoilTracer(1);
    grid direct = h.Named("directflow");
    grid interflow = h.Named("interflow");
    double runoff = 0;
    for (int step = 0; step < 24; ++step) {
      h.SubStep();
      for (int c = 1; c <= 2; ++c) {
        runoff += direct[1][c];
        EXPECT_LE(s.direct_runoff[1][c], direct[1][c] * (1 + 1e-9)) << t.name << " step " << step;
        EXPECT_LE(s.interflow[1][c], interflow[1][c] * (1 + 1e-9)) << t.name << " step " << step;
      }
    }
    EXPECT_GT(runoff, 0) << t.name;
    EXPECT_GT(h.model->TracerBudget(1).input, 0) << t.name;
  }
}

// A pond of 200 mm at concentration 1 over a tracer-free loam, without rain
// or evaporation: the water seeping in takes its share of the pond's
// tracer, so the pond keeps concentration 1 and no layer rises above it
// (the whole of the pond's tracer going with its first millimetres gives
// the top layer hundreds).
TEST(soil_tracers, PondKeepsItsConcentrationAsItSeepsIn) {
  harness_options o;
  o.pond = 1;
  o.method = 3;
  o.min_step = 60;
  o.soils = {kLayeredLoam};
  tracer_fixture f(o, Chloride());
  f.h.Fill(f.h.pond_limit, 0.5);  // m
  f.SetUp();
  column_harness& h = f.h;
  grid pond = h.model->StateGrid(kStatePonding);
  const auto& s = h.model->SoilTracer(1);
  pond[1][1] = 200;
  s.store[1][1][0] = 200;
  const soil_entry& soil = h.soil[1];
  for (int step = 0; step < 6; ++step) {
    h.SubStep();
    ASSERT_GT(pond[1][1], 0) << "step " << step;
    EXPECT_NEAR(s.store[1][1][0] / pond[1][1], 1, 1e-9) << "step " << step;
    const double* theta = h.model->StateStack(kStateTheta)[1][1];
    for (int l = 1; l <= h.model->LayerCount(); ++l)
      EXPECT_LE(TracerConcentration(s.store[1][1][l], theta[l], soil.thickness[l]), 1 + 1e-9)
          << "step " << step << ", layer " << l;
  }
  EXPECT_LT(pond[1][1], 190);
}

// An evaporating tracer stores concentrations: the surface water takes the
// rain's, and so does the direct runoff.
TEST(soil_tracers, EvaporatingTracerDirectRunoffHasTheSurfaceConcentration) {
  harness_options o;
  tracer_entry e = Chloride();
  e.evaporating = 1;
  tracer_fixture f(o, e);
  f.SetUp();
  f.input[1][1] = 0.4;
  f.h.Fill(f.h.input, 200);  // more than the loam takes in an hour
  f.h.SubStep();
  ASSERT_GT(f.h.Named("directflow")[1][1], 0);
  EXPECT_DOUBLE_EQ(f.h.model->SoilTracer(1).direct_runoff[1][1], 0.4);
  EXPECT_DOUBLE_EQ(f.h.model->SoilTracer(1).store[1][1][0], 0.4);
}

// The set-up: the stack under its identifier with the concentration at the
// groundwater layer as its grid, layers above the table at soilini and
// below at gwini (masses for a non-evaporating tracer), the runoff grids;
// without an input concentration grid the run ends with 33.
TEST(soil_tracers, SetUpStacksAndGrids) {
  harness_options o;
  o.control_point = "1 1";
  tracer_fixture f(o, Chloride(0.5, 2));
  f.SetUp();
  column_harness& h = f.h;
  const int index = h.store.Find("concstor_tracer_1_unsatzon_model", true);
  ASSERT_GT(index, 0);
  const auto& s = h.model->SoilTracer(1);
  EXPECT_EQ(h.store[index].data, s.concentration);
  const int n = h.model->LayerCount();
  const int g = static_cast<int>(h.model->StateGrid(kStateGwLevel)[1][1]);
  const double* theta = h.model->StateStack(kStateTheta)[1][1];
  EXPECT_EQ(s.store[1][1][0], 0);
  for (int l = 1; l <= n; ++l)
    EXPECT_NEAR(s.store[1][1][l], (l < g ? 0.5 : 2) * theta[l] * 1000 * 0.1, 1e-12) << l;
  EXPECT_NEAR(s.concentration[1][1], 2, 1e-12);
  // The control cell's point file with its header, and its record.
  std::string header = "YY\tMM\tDD\tHH\ttracer concentration for tracer 1 (cl_) [1][1]";
  for (int l = 1; l <= n; ++l) header += "[" + std::to_string(l) + "]\t";
  EXPECT_EQ(test::ReadFile(h.cap.dir() / "cl_point.tab"), header + "\n");
  EXPECT_EQ(s.point.first_value, 1);
  EXPECT_EQ(s.point.last_value, n);
  // The control cell's record and the step end's top-layer concentration.
  std::vector<double> record;
  h.model->TracerPointValues(1, record);
  for (int l = 1; l <= n; ++l) EXPECT_NEAR(record[static_cast<std::size_t>(l)], l < g ? 0.5 : 2, 1e-12);
  h.model->UpdateTracerConcentrationGrids();
  EXPECT_NEAR(s.concentration[1][1], g > 1 ? 0.5 : 2, 1e-12);
  EXPECT_GT(h.store.Find("_CONC_QD_1_", true), 0);
  EXPECT_GT(h.store.Find("_CONC_QI_1_", true), 0);
  h.model->ReleaseSoilTracers();
  EXPECT_EQ(h.store.Find("concstor_tracer_1_unsatzon_model", true), 0);

  harness_options bare;
  column_harness without(bare);
  ASSERT_EQ(without.Make(), 0);
  std::vector<tracer_entry> table(2);
  table[1] = Chloride();
  int code = 0;
  try {
    without.model->SetUpSoilTracers(1, table.data(), without.registry.data(),
                                    kStatisticsRegistryCapacity);
  } catch (int c) {
    code = c;
  }
  EXPECT_EQ(code, 33);
}

// The tracer stacks written with the state and read back with readgrid 1
// continue the run bit for bit, below 0 only to the transport's round-off;
// a stack of another level count ends with 13.
TEST(soil_tracers, RestartFromStoredStacksIsExact) {
  harness_options o;
  o.ncols = 2;
  o.method = 3;
  o.min_step = 60;
  const auto run = [](tracer_fixture& f, int from, int to) {
    for (int step = from; step < to; ++step) {
      f.h.Fill(f.h.input, step % 3 == 0 ? 20 : 0);
      f.h.SubStep();
    }
  };
  const auto stacks = [](tracer_fixture& f) {
    std::vector<double> v;
    const auto& s = f.h.model->SoilTracer(1);
    for (int c = 1; c <= 2; ++c)
      for (int l = 0; l <= f.h.model->LayerCount(); ++l) v.push_back(s.store[1][c][l]);
    return v;
  };
  std::vector<double> straight;
  {
    tracer_fixture f(o, Chloride(0.5, 2));
    f.SetUp();
    run(f, 0, 12);
    straight = stacks(f);
  }
  tracer_fixture f(o, Chloride(0.5, 2));
  f.SetUp();
  run(f, 0, 6);
  f.h.model->WriteStateGrids();
  ASSERT_EQ(f.h.Make(1), 0) << test::ReadFile(f.h.cap.dir() / "diag.xml");
  f.h.model->SetUpSoilTracers(1, f.table.data(), f.h.registry.data(), kStatisticsRegistryCapacity);
  run(f, 6, 12);
  const std::vector<double> restarted = stacks(f);
  ASSERT_EQ(restarted.size(), straight.size());
  for (std::size_t i = 0; i < straight.size(); ++i) EXPECT_EQ(restarted[i], straight[i]) << i;

  const std::string file = f.h.model->SoilTracer(1).store_file;
  const auto set_up_again = [&] {
    f.h.model->ReleaseSoilTracers();
    try {
      f.h.model->SetUpSoilTracers(1, f.table.data(), f.h.registry.data(),
                                  kStatisticsRegistryCapacity);
    } catch (int c) {
      return c;
    }
    return 0;
  };
  // Below 0 only the transport's round-off is read back: down to 1e-9 of
  // the cell's largest value, at least of 1. Nodata is no mass of a soil
  // cell; above, no mass exceeds 1e30 (kMostConcentration) in the 100 mm of
  // water the layer of 0.1 m holds at the most.
  const struct {
    double largest;  // at level 1
    double value;    // at level 2
    bool refused;
  } round_off[] = {{3, -2e-9, false}, {3, -4e-9, true},  {0.1, -5e-10, false},
                   {0.1, -2e-9, true}, {3, -9999, true}, {3, 9e31, false},
                   {3, 2e32, true},    {3, 1e300, true}};
  const int n = f.h.model->LayerCount();
  stack written = f.h.memory.AllocateMatrix3D(1, 1, 1, 2, n, 1);
  for (const auto& c : round_off) {
    SCOPED_TRACE(std::to_string(c.largest) + " " + std::to_string(c.value));
    for (int col = 1; col <= 2; ++col)
      for (int l = 0; l <= n; ++l) written[1][col][l] = 0;
    written[1][1][1] = c.largest;
    written[1][1][2] = c.value;
    f.h.model->WriteStack(file, written, n, false, true);
    const std::size_t before =
        f.h.cap.Find(kFatal, "at row 1, column 1, level 2, where it must be a tracer mass").size();
    ASSERT_EQ(set_up_again(), c.refused ? kErrGridFormat : 0);
    EXPECT_EQ(
        f.h.cap.Find(kFatal, "at row 1, column 1, level 2, where it must be a tracer mass").size(),
        before + (c.refused ? 1 : 0))
        << test::ReadFile(f.h.cap.dir() / "diag.xml");
    if (!c.refused) {
      EXPECT_EQ(f.h.model->SoilTracer(1).store[1][1][2], c.value);
    }
  }
  f.h.memory.FreeMatrix3D(written, 1, 1);

  // A stack of 11 levels where the soil has 10.
  stack other = f.h.memory.AllocateMatrix3D(1, 1, 1, 2, 11, 1);
  f.h.model->WriteStack(file, other, 11, false, true);
  f.h.memory.FreeMatrix3D(other, 1, 1);
  EXPECT_EQ(set_up_again(), kErrStorageContent);
  EXPECT_EQ(f.h.cap.Find(kFatal, "(there are 11 levels, it must be 10): the soil table").size(),
            1u);
}

// The tracer blocks of the storage section: written after two steps and
// read back with the stack, they restore the tracer's zones and storages
// exactly; a tracer block cut short ends the set-up with 71, naming what
// it missed.
TEST(soil_tracers, StorageSectionTracerBlocks) {
  harness_options o;
  o.ncols = 2;
  o.q0 = 2;
  tracer_fixture f(o, Chloride(2, 2));
  column_harness& h = f.h;
  grid flow_times = h.Add("flow_times", 3600);
  flow_times[1][2] = 7200;
  ASSERT_EQ(h.Make(), 0);
  ASSERT_EQ(f.Init(), 0) << test::ReadFile(h.cap.dir() / "diag.xml");
  h.Fill(h.input, 200);
  h.TimeStep({1, 1, 1, 2000});
  h.TimeStep({2, 1, 1, 2000});
  const flow_time_zone saved = h.model->FlowTimeZones().zoneFZT_QD[1][1][2];
  const double qdd = h.model->Runoff(kRunoffQDd, 1, 1);
  ASSERT_GT(saved.sx, 0);
  ASSERT_GT(qdd, 0);
  const std::filesystem::path file = h.cap.dir() / "storage.ftz_0";
  h.WriteStorageFile(file);
  h.model->WriteStateGrids();
  const std::string section = test::ReadFile(file);
  const auto restart = [&](const std::string& text) {
    test::WriteFile(file, text);
    flow_times[1][1] = 3600;
    flow_times[1][2] = 7200;
    EXPECT_EQ(h.Make(1), 0) << test::ReadFile(h.cap.dir() / "diag.xml");
    return f.Init();
  };
  ASSERT_EQ(restart(section), 0) << test::ReadFile(h.cap.dir() / "diag.xml");
  const flow_time_zone& read = h.model->FlowTimeZones().zoneFZT_QD[1][1][2];
  EXPECT_EQ(read.sx, saved.sx);
  EXPECT_EQ(read.n, saved.n);
  EXPECT_EQ(read.RelCellSum, saved.RelCellSum);
  EXPECT_EQ(h.model->Runoff(kRunoffQDd, 1, 1), qdd);

  // Cut after the tracer's first zone line.
  const std::size_t block = section.find("1 (0=runoff, 1...9 = tracers)");
  ASSERT_NE(block, std::string::npos) << section;
  const std::size_t first_zone = section.find("(zoneFZT_QD", block);
  ASSERT_NE(first_zone, std::string::npos);
  EXPECT_EQ(restart(section.substr(0, section.find('\n', first_zone) + 1)), kErrStorageContent);
  EXPECT_NE(test::ReadFile(h.cap.dir() / "diag.xml")
                .find("error in storage file content reading number of fields for zonal "
                      "statistics QI"),
            std::string::npos);

  // A concentration below 0 is refused at its line, but for the round-off
  // the transport leaves where a store empties, which a run writes and so
  // reads back.
  const std::size_t concentrations = section.find("concstor_tracer_1_unsatzon_model");
  ASSERT_NE(concentrations, std::string::npos) << section;
  const std::size_t value = section.find('\n', concentrations) + 1;
  const std::size_t value_end = section.find(' ', value);
  const std::string line =
      "section [soil_tracer_concentrations], line " +
      std::to_string(1 + std::count(section.begin(), section.begin() + static_cast<long>(value), '\n'));
  const auto with_value = [&](const char* v) {
    std::string text = section;
    return text.replace(value, value_end - value, v);
  };
  for (const char* v : {"-1", "-1e-6"}) {
    EXPECT_EQ(restart(with_value(v)), kErrStorageContent) << v;
    EXPECT_NE(test::ReadFile(h.cap.dir() / "diag.xml").find(line), std::string::npos)
        << v << "\n" << test::ReadFile(h.cap.dir() / "diag.xml");
  }
  ASSERT_EQ(restart(with_value("-7.1e-15")), 0) << test::ReadFile(h.cap.dir() / "diag.xml");
  EXPECT_EQ(h.model->SoilTracer(1).concentration[1][1], -7.1e-15);
}

// A point file that cannot be created ends the set-up with 65; one that
// cannot be opened for appending when the records are written ends the run
// with 65 too.
TEST(soil_tracers, PointFileThatCannotBeWrittenEndsWith65) {
  harness_options o;
  o.control_point = "1 1";
  {
    tracer_entry e = Chloride();
    e.path = "no_such_folder/";
    tracer_fixture f(o, e);
    ASSERT_EQ(f.h.Make(), 0);
    EXPECT_EQ(f.Init(), 65);
    const std::string diag = test::ReadFile(f.h.cap.dir() / "diag.xml");
    const std::size_t fatal = diag.find("error opening tracer concentration file");
    ASSERT_NE(fatal, std::string::npos) << diag;
    EXPECT_NE(diag.find("no_such_folder/cl_point.tab", fatal), std::string::npos) << diag;
  }
  tracer_fixture f(o, Chloride());
  ASSERT_EQ(f.h.Make(), 0);
  ASSERT_EQ(f.Init(), 0) << test::ReadFile(f.h.cap.dir() / "diag.xml");
  f.h.TimeStep();
  // The point file replaced by a folder of its name.
  const std::filesystem::path point = f.h.cap.dir() / "cl_point.tab";
  ASSERT_TRUE(std::filesystem::remove(point));
  std::filesystem::create_directory(point);
  EXPECT_EQ(test::ThrownCode([&] { f.h.model->FlushBuffers(); }), 65);
  EXPECT_NE(test::ReadFile(f.h.cap.dir() / "diag.xml").find("error opening file"), std::string::npos);
  std::filesystem::remove(point);  // the model's release writes the records
}

}  // namespace
}  // namespace tavro
