// Surface routing through its lifecycle on small grids: the kinematic plane
// against its analytic solution, water closure per sub-step and per run
// through zones and storages, flow-time zones, the storage section and
// restart, thread-count identity and the refusals of bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numeric>

#include "lateral/surfrout.h"
#include "lateral/surfrout_harness.h"
#include "support/section_mutations.h"
#include "support/storage_mutation.h"
#include "support/waterbal_expect.h"

namespace tavro::test {
namespace {

// 40 cells of 20 m (800 m) at slope 0.05 above a row of river cells.
surfrout_options KinematicPlane() {
  surfrout_options o;
  o.nrows = 41;
  o.ncols = 3;
  o.elevation = [](int r, int) { return (41 - r) * 0.05 * 20; };
  o.river = [](int r, int) { return r == 41; };
  return o;
}
double PlaneRain(int r, int) { return r <= 40 ? 0.18 : 0.0; }  // mm per 60-s sub-step

TEST(SurfaceRoutingPlane, KinematicWaveRisesToSteadyDelivery) {
  surfrout_harness h(KinematicPlane());
  ASSERT_EQ(h.Make(), 0) << ReadFile(h.cap.dir() / "diag.xml");
  EXPECT_DOUBLE_EQ(h.model->Config().max_sub_step, 20.0);
  // i L per 15-min step and per metre of river: 3e-6 m/s * 800 m * 900 s.
  const double supply = 3e-6 * 800 * 900;
  std::vector<double> share;
  for (int step = 1; step <= 7; ++step) {
    const std::vector<double> d = h.Step(PlaneRain);
    // Three columns, each 20 m wide: mm over a 20 x 20 m river cell.
    const double m3_per_m = std::accumulate(d.begin(), d.end(), 0.0) / 3 / 1000 * 20;
    share.push_back(m3_per_m / supply);
    RecordProperty("delivery_share_" + std::to_string(step), std::to_string(share.back()));
    const auto& sums = h.model->LastSubStepSums();
    EXPECT_NEAR(sums.taken, sums.delivered + sums.left, 1e-12 * sums.taken) << step;
  }
  EXPECT_EQ(h.model->SubStepLength(), 20.0);
  EXPECT_EQ(h.model->LastPassCount(), 3);
  // te = (L n / (sqrt(S) i^(2/3)))^(3/5) = 1766 s: the first two periods
  // rise as the kinematic wave (0.122, 0.652 analytically; the explicit
  // scheme gives 0.133, 0.667), the third nearly reaches the supply.
  EXPECT_NEAR(share[0], 0.133, 0.05);
  EXPECT_NEAR(share[1], 0.667, 0.05);
  EXPECT_NEAR(share[2], 0.9956, 0.005);
  for (std::size_t k = 4; k < share.size(); ++k) EXPECT_NEAR(share[k], 1.0, 1e-6) << k;
  ExpectBalanceCloses(*h.model->Balance(), 1e-9);
}

// A bumpy slope with two subbasins and multi-direction weights.
surfrout_options BumpySlope(int method) {
  surfrout_options o;
  o.nrows = 24;
  o.ncols = 20;
  o.method = method;
  o.elevation = [](int r, int c) {
    return (24 - r) * 0.8 + 0.6 * std::sin(c * 0.9) * std::cos(r * 0.7) + 0.02 * c;
  };
  o.zone = [](int r, int c) {
    if (r == 1 && c == 1) return kSrNodata;
    return c <= 10 ? 3.0 : 7.0;
  };
  o.river = [](int r, int c) { return r == 24 || (c == 10 && r > 16); };
  return o;
}
double BumpyRain(int r, int c) { return r < 20 ? 0.05 + 0.01 * (c % 3) : 0.02; }

TEST(SurfaceRoutingClosure, SubStepsAndRunThroughZonesAndStorages) {
  for (int method = 1; method <= 5; ++method) {
    surfrout_harness h(BumpySlope(method));
    h.kelsqd = {0, 60, 0};  // a storage of 60 min, and none
    h.kelsqi = {0, 30, 30};
    ASSERT_EQ(h.Make(), 0) << ReadFile(h.cap.dir() / "diag.xml");
    const int n = h.ranking.zone_count;
    ASSERT_EQ(n, 2);
    double delivered = 0, routed = 0;
    for (int step = 1; step <= 6; ++step) {
      const std::vector<double> d = h.Step(step <= 3 ? BumpyRain : [](int, int) { return 0.0; });
      delivered += std::accumulate(d.begin(), d.end(), 0.0);
      const auto& sums = h.model->LastSubStepSums();
      EXPECT_NEAR(sums.taken, sums.delivered + sums.left, 1e-12 * sums.taken)
          << "method " << method << " step " << step;
      for (int s = 1; s <= n; ++s) routed += h.model->QDd(s) * h.ranking.table[s].weighted_cells;
    }
    // What the storages still hold: e / (1 - e) times their last outflow.
    double held = 0;
    for (int s = 1; s <= n; ++s) {
      const double k = h.kelsqd[static_cast<std::size_t>(s)];
      const double e = k > 0 ? std::exp(-15 / k) : 0;
      held += e / (1 - e) * h.model->QDd(s) * h.ranking.table[s].weighted_cells;
    }
    EXPECT_GT(delivered, 0) << method;
    EXPECT_NEAR(routed + held, delivered, 1e-9 * delivered) << "method " << method;
    ExpectBalanceCloses(*h.model->Balance(), 1e-9);
  }
}

TEST(SurfaceRoutingClosure, ACellNeverSendsMoreThanItHolds) {
  // Method 5 fixes its velocity per pass from the depth: a cell below a full
  // one fills within the step and then moves three times its water in one
  // sub-time step (v = 1 m/s, L = 60 s, 20-m cells). Its neighbour must not
  // receive more than it had.
  surfrout_options o;
  o.nrows = 1;
  o.ncols = 3;
  o.method = 5;
  o.time_step = 5;
  o.sub_steps = 1;
  o.min_sub = 1;
  o.max_sub = 60;
  o.elevation = [](int, int c) { return c == 1 ? 100.0 : c == 2 ? 99.0 : 0.0; };
  o.river = [](int, int c) { return c == 3; };
  surfrout_harness h(o);
  ASSERT_EQ(h.Make(), 0);
  const std::vector<double> d = h.Step([](int, int c) { return c == 1 ? 50.0 : 0.0; });
  EXPECT_EQ(h.model->SubStepLength(), 60.0);
  EXPECT_EQ(h.model->LastPassCount(), 5);
  const auto& sums = h.model->LastSubStepSums();
  EXPECT_DOUBLE_EQ(sums.taken, 50.0);
  EXPECT_NEAR(sums.delivered + sums.left, 50.0, 1e-12 * 50);
  EXPECT_LE(d[0], 50.0);
  for (int c = 1; c <= 3; ++c) EXPECT_GE(h.storage[1][c], 0.0);
}

TEST(SurfaceRoutingZones, LinearStorageAndZoneDelays) {
  // One river cell fed by one sloping cell; without "flow_times", QGSR =
  // QDSR + QISR + QBSR and a storage of 60 min at 60-min steps empties as
  // (1 - 1/e) e^-n.
  surfrout_options o;
  o.nrows = 1;
  o.ncols = 2;
  o.time_step = 60;
  o.sub_steps = 1;
  o.max_sub = 600;
  o.elevation = [](int, int c) { return c == 1 ? 1.0 : 0.0; };
  o.river = [](int, int c) { return c == 2; };
  surfrout_harness h(o);
  h.kelsqd = {0, 60};
  h.qbb_values[0][1] = 0.25;
  ASSERT_EQ(h.Make(), 0) << ReadFile(h.cap.dir() / "diag.xml");
  h.Step([](int, int c) { return c == 2 ? 4.0 : 0.0; });  // 4 mm on the river cell: 2 mm mean
  double** qg = h.model->GetQg();
  for (int n = 0; n < 4; ++n) {
    if (n > 0) h.Step([](int, int) { return 0.0; });
    const double expected = 2.0 * (1 - std::exp(-1.0)) * std::exp(-1.0 * n);
    EXPECT_NEAR(h.model->QDd(1), expected, 1e-15) << n;
    EXPECT_DOUBLE_EQ(qg[0][1], h.model->QDd(1) + h.model->QIi(1) + 0.25) << n;
  }

  // With "flow_times", water delivered in step k by a cell of zone z leaves
  // zone 1 in step k + z - 1.
  surfrout_options z = o;
  z.ncols = 3;
  z.elevation = [](int, int) { return 0.0; };
  z.river = [](int, int) { return true; };
  z.flow_times = [](int, int c) { return static_cast<double>(c); };
  surfrout_harness zh(z);
  ASSERT_EQ(zh.Make(), 0) << ReadFile(zh.cap.dir() / "diag.xml");
  EXPECT_EQ(zh.model->MaxZeit(1), 3.0);
  std::vector<double> qd;
  for (int k = 1; k <= 5; ++k) {
    zh.Step([&](int, int c) { return k == 1 && c == 3 ? 3.0 : 0.0; });
    qd.push_back(zh.model->QD(1));
  }
  // The 3 mm of one cell are 1 mm over the subbasin's three cells, from the
  // first step on the same divisor (every cell weighs once per sub-step).
  EXPECT_EQ(qd, (std::vector<double>{0, 0, 1.0, 0, 0}));
}

// Three flat river cells of glacier shares 0, 0.5 and 1 ("ice_firn" 0, 0.5
// and 2): the soil's direct runoff and interflow are depths over its share
// 1 - g, so the module takes 4 (1 - g) and 2 (1 - g) mm; the glacier runoff
// handed in joins Qg. A second sub-step finds the water that stayed on the
// cells: the soil share took up 1 - g of it, the glacierized share keeps g
// on the surface.
TEST(SurfaceRoutingGlacier, SoilShareTakenGlacierRunoffAddedWaterKeptOnTheGlacier) {
  surfrout_options o;
  o.nrows = 1;
  o.ncols = 3;
  o.time_step = 60;
  o.sub_steps = 1;
  o.max_sub = 600;
  o.river = [](int, int) { return true; };
  surfrout_harness h(o);
  const double g_value[] = {0, 0, 0.5, 2};  // by column; 2 (firn) counts as 1
  h.Add("ice_firn", h.Grid([&](int, int c) { return g_value[c]; }));
  std::vector<double> glacier(2, 0.0);
  glacier[1] = 0.7;
  double* glacier_arrays[] = {glacier.data()};
  ASSERT_EQ(h.Make(), 0) << ReadFile(h.cap.dir() / "diag.xml");
  h.model->SetGlacierRunoff(glacier_arrays);
  h.qbb_values[0][1] = 0.25;
  const model_date d{1, 1, 6, 2000};
  h.model->BeginTimeStep(d.hour, d.day, d.month, d.year);
  for (int c = 1; c <= 3; ++c) {
    h.directflow[1][c] = 4;
    h.interflow[1][c] = 2;
  }
  h.model->RunStep(d.hour, d.day, d.month, d.year);
  EXPECT_DOUBLE_EQ(h.model->LastSubStepSums().taken, 4 + 2 + 0);
  h.model->EndTimeStep(d.hour, d.day, d.month, d.year);
  // Means over the three cells; no storages (k = 0); the river cells
  // deliver all they took.
  EXPECT_DOUBLE_EQ(h.model->QDd(1), (4 + 2 + 0) / 3.0);
  EXPECT_DOUBLE_EQ(h.model->QIi(1), (2 + 1 + 0) / 3.0);
  double** qg = h.model->GetQg();
  EXPECT_DOUBLE_EQ(qg[0][1], 0.7 + (h.model->QDd(1) + h.model->QIi(1) + 0.25));

  // Water standing on the cells at the next step's start: 3 mm each.
  for (int c = 1; c <= 3; ++c) {
    h.storage[1][c] = 3;
    h.directflow[1][c] = 0;
    h.interflow[1][c] = 0;
  }
  h.model->BeginTimeStep(d.hour, d.day, d.month, d.year);
  h.model->RunStep(d.hour, d.day, d.month, d.year);
  h.model->EndTimeStep(d.hour, d.day, d.month, d.year);
  // The soil shares took up (1 - g) 3 mm; the rivers get what the glacier
  // shares kept, g 3 mm.
  EXPECT_DOUBLE_EQ(h.model->QDd(1), (0 + 1.5 + 3) / 3.0);
}

TEST(SurfaceRoutingZones, FirstStepsCreateNoWaterWithSeveralSubSteps) {
  // Two zones, four sub-steps: the zones start as full of cell weights as
  // every later step, so a steady supply is passed on as it is.
  surfrout_options o;
  o.nrows = 1;
  o.ncols = 2;
  o.sub_steps = 4;
  o.river = [](int, int) { return true; };
  o.flow_times = [](int, int c) { return static_cast<double>(c); };
  surfrout_harness h(o);
  ASSERT_EQ(h.Make(), 0);
  for (int k = 1; k <= 3; ++k) {
    h.Step([](int, int) { return 0.5; });
    EXPECT_NEAR(h.model->QD(1), k == 1 ? 1.0 : 2.0, 1e-12) << k;  // mm per step, mean
  }
}

TEST(SurfaceRoutingRestart, TwoRunsEqualOne) {
  // Cultivation "other" with the depth limit binding: velocities do not
  // depend on where their iteration started, so the unsaved velocity stack
  // does not matter.
  surfrout_options o = BumpySlope(2);
  o.flow_times = [](int r, int) { return r < 12 ? 2.0 : 1.0; };
  auto rain = [](int step) {
    return [step](int r, int c) { return step % 2 ? BumpyRain(r, c) : 0.01 * r; };
  };
  auto fill = [](surfrout_harness& h) {
    h.kelsqd = {0, 45, 90};
    h.kelsqi = {0, 30, 30};
    for (int r = 1; r <= h.o_.nrows; ++r)
      for (int c = 1; c <= h.o_.ncols; ++c)
        if (h.zones[r][c] != kSrNodata) h.interflow[r][c] = 0.01 * c;
  };
  surfrout_harness whole(o);
  fill(whole);
  ASSERT_EQ(whole.Make(), 0);
  for (int k = 1; k <= 8; ++k) whole.Step(rain(k));

  surfrout_harness first(o);
  fill(first);
  ASSERT_EQ(first.Make(), 0);
  for (int k = 1; k <= 4; ++k) first.Step(rain(k));
  {
    std::FILE* f = std::fopen("state.ftz", "w");
    first.model->WriteStorageSection(f);
    std::fclose(f);
  }
  first.model->WriteGrid("stor.bin", first.storage, false, true);

  surfrout_options o2 = o;
  o2.readgrid = 1;
  surfrout_harness second(o2);
  fill(second);
  ASSERT_EQ(second.Make(), 0);
  std::filesystem::copy_file(first.cap.dir() / "state.ftz", second.cap.dir() / "state.ftz");
  std::filesystem::copy_file(first.cap.dir() / "stor.bin", second.cap.dir() / "stor.bin");
  second.model->ReadStorageSection("state.ftz", 1);
  second.model->ReadGrid("stor.bin", second.storage, kFillNone, false, false, 0, false);
  for (int k = 5; k <= 8; ++k) second.Step(rain(k));

  for (int s = 1; s <= 2; ++s) {
    EXPECT_EQ(second.model->QDd(s), whole.model->QDd(s)) << s;
    EXPECT_EQ(second.model->QIi(s), whole.model->QIi(s)) << s;
    EXPECT_EQ(second.model->GetQg()[0][s], whole.model->GetQg()[0][s]) << s;
  }
  for (int r = 1; r <= o.nrows; ++r)
    for (int c = 1; c <= o.ncols; ++c)
      ASSERT_EQ(second.storage[r][c], whole.storage[r][c]) << r << " " << c;
}

// A row of three cells falling 1 m each to the river cell at its end.
surfrout_options ThreeCellsToTheRiver() {
  surfrout_options o;
  o.nrows = 1;
  o.ncols = 3;
  o.river = [](int, int c) { return c == 3; };
  o.elevation = [](int, int c) { return 3.0 - c; };
  return o;
}

// Its sections after a step of 0.3 mm on every cell, in "s.ftz".
void WriteSectionsAfterAStep(surfrout_harness& h) {
  ASSERT_EQ(h.Make(), 0);
  h.Step([](int, int) { return 0.3; });
  std::FILE* f = std::fopen("s.ftz", "w");
  h.model->WriteStorageSection(f);
  std::fclose(f);
}

TEST(SurfaceRoutingStorage, SectionLayoutAndMismatches) {
  surfrout_options o = ThreeCellsToTheRiver();
  o.flow_times = [](int, int c) { return static_cast<double>(c); };
  surfrout_harness h(o);
  WriteSectionsAfterAStep(h);
  std::vector<std::string> lines;
  {
    std::istringstream in(ReadFile(h.cap.dir() / "s.ftz"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  // Head, counts, table 0, subbasin 1 with 3 zones (QD and QI alternating),
  // QDd, QIi, the closing blank line; then the cell section: head, the
  // water on the three cells and their ten velocity levels, a blank line.
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[0], "[SurfaceRoutingModel]");
  EXPECT_EQ(lines[1], "1 (number of subasins)");
  EXPECT_EQ(lines[4], "1 3 (zone 1 and maxzeit)");
  EXPECT_NE(lines[5].find("(zoneFZT_QD."), std::string::npos);
  EXPECT_NE(lines[6].find("(zoneFZT_QI."), std::string::npos);
  EXPECT_NE(lines[11].find("(QDd[0][1])"), std::string::npos);
  EXPECT_EQ(lines[13], "");
  EXPECT_EQ(lines[14], "[surface_routing_cells]");
  EXPECT_EQ(lines[19], "");

  struct bad_case {
    const char* name;
    std::string from, to;
  };
  const bad_case cases[] = {
      {"subbasins", "1 (number of subasins)", "2 (number of subasins)"},
      {"zones", "1 3 (zone 1 and maxzeit)", "1 2 (zone 1 and maxzeit)"},
      {"fields", lines[7], "1 2 3"},
  };
  for (const auto& bc : cases) {
    std::string text = ReadFile(h.cap.dir() / "s.ftz");
    text.replace(text.find(bc.from), bc.from.size(), bc.to);
    WriteFile(h.cap.dir() / "bad.ftz", text);
    int code = 0;
    try {
      h.model->ReadStorageSection("bad.ftz", 1);
    } catch (int c) {
      code = c;
    }
    EXPECT_EQ(code, kErrStorageContent) << bc.name;
    EXPECT_FALSE(h.cap.Find(0, "error in storage file content reading").empty());
  }
  // A value the state cannot hold: a count beyond an int, a zone sum or
  // storage outflow that is no finite number or below 0. The FATAL entry
  // names the file, the section, the line and the word.
  const std::string text = ReadFile(h.cap.dir() / "s.ftz");
  std::vector<test::storage_mutation> spoiled =
      test::SpoilWord(text, test::LineOf(text, "(number of tracers)"), 0, test::RefusedCounts());
  for (const auto& more : {test::SpoilWord(text, 6, 1, test::RefusedNumbers(true)),
                           test::SpoilWord(text, 12, 0, test::RefusedNumbers(true)),
                           std::vector<test::storage_mutation>{test::CutInside(text, 13, 0)}})
    spoiled.insert(spoiled.end(), more.begin(), more.end());
  for (const test::storage_mutation& m : spoiled) {
    SCOPED_TRACE(m.name);
    WriteFile(h.cap.dir() / "bad.ftz", m.text);
    EXPECT_EQ(test::ThrownCode([&] { h.model->ReadStorageSection("bad.ftz", 1); }),
              kErrStorageContent);
    EXPECT_TRUE(test::NamesThePlace(h.cap, h.cap.dir() / "bad.ftz", "SurfaceRoutingModel", m));
  }
  // No file, or no section: a cold start with a WARNING.
  WriteFile(h.cap.dir() / "other.ftz", "[routing_model]\n1\n");
  const double qdd = h.model->QDd(1);
  h.model->ReadStorageSection("missing.ftz", 1);
  h.model->ReadStorageSection("other.ftz", 1);
  EXPECT_EQ(h.model->QDd(1), qdd);
  EXPECT_EQ(h.cap.Find(2, "error opening storage content file").size(), 1u);
  EXPECT_EQ(h.cap.Find(2, "error looking for the section [SurfaceRoutingModel]").size(), 1u);
}

// What the cells carry holds to what the cells can hold: the water of all
// active cells gathered on one (of the world's record rain and the melt
// ceiling over a century), a main direction that is one of the eight or
// none (a 9 would index past the cell's directions), velocities below
// twice the speed of water falling freely from 10 km (more than any land's
// relief), a water surface within 10 km of the cells. Beyond, the FATAL
// entry names the file, the section, the line, the value and the bound.
// Today's elevation model holds them tighter: velocities below twice a
// free fall over the cells' relief (2 m here: 12.5 m/s), a water surface
// between the lowest cell (or 0) and the highest one under the most water;
// a run over another elevation model may leave more, taken with one
// WARNING naming the value and today's bound. Within, the state is taken
// without a word.
TEST(SurfaceRoutingStorage, StoredCellValuesBeyondWhatTheCellsHoldAreRefused) {
  surfrout_harness h(ThreeCellsToTheRiver());
  WriteSectionsAfterAStep(h);
  const std::string text = ReadFile(h.cap.dir() / "s.ftz");
  const long water = test::LineOf(text, "SurfStorSiltingUp 1 3") + 1;
  const long velocity = test::LineOf(text, "SurfaceRoutingVelocity 10 3") + 1;
  ASSERT_GT(water, 1) << text;
  ASSERT_GT(velocity, 1) << text;
  const struct {
    long line;
    int word;  // cell 1's level word
    const char* value;
    int code;
    const char* why;  // in the refusal or the WARNING; empty: taken without a word
  } cases[] = {
      {water, 0, "1e12", kErrStorageContent, "active cells gathered on one"},
      {water, 0, "-0.1", kErrStorageContent, "lies outside 0 to "},
      {velocity, 0, "9", kErrStorageContent, "lies outside 0 to 8 (the main direction"},
      {velocity, 0, "2.5", kErrStorageContent, "is no whole number (the main direction"},
      {velocity, 0, "8", 0, ""},
      {velocity, 1, "13", 0,
       "(twice the speed of water falling freely over the relief of today's elevation model's "
       "active cells, 2 m"},
      {velocity, 1, "886", kErrStorageContent,
       "(twice the speed of water falling freely over 10000 m, more than any land's relief"},
      {velocity, 1, "-1", kErrStorageContent, "lies outside 0 to "},
      {velocity, 1, "12", 0, ""},
      {velocity, 9, "-5000", 0,
       "(a water surface between the lowest active cell of today's elevation model"},
      {velocity, 9, "1e9", kErrStorageContent, "(a water surface within 10000 m of the active cells"},
      {velocity, 9, "-9999", kErrStorageContent, "is the nodata value, in a cell of the catchment"},
      {water, 0, "-9999", kErrStorageContent, "is the nodata value, in a cell of the catchment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.line) + " " + std::to_string(c.word) + " " + c.value);
    const test::storage_mutation m = test::SpoilWord(text, c.line, c.word, {c.value}).front();
    WriteFile(h.cap.dir() / "bad.ftz", m.text);
    const std::size_t warned = h.cap.Find(2, "\"" + std::string(c.value) + "\" ").size();
    const int code = test::ThrownCode([&] {
      h.model->ReadStorageSection("bad.ftz", 1);
      throw 0;
    });
    EXPECT_EQ(code, c.code) << ReadFile(h.cap.dir() / "diag.xml");
    if (std::string(c.why).empty()) {
      EXPECT_EQ(h.cap.Find(2, "\"" + std::string(c.value) + "\" ").size(), warned);
      continue;
    }
    if (c.code == 0) {
      EXPECT_EQ(h.cap.Find(2, "\"" + std::string(c.value) + "\" ").size(), warned + 1);
      EXPECT_FALSE(h.cap.Find(2, c.why).empty()) << ReadFile(h.cap.dir() / "diag.xml");
      continue;
    }
    EXPECT_TRUE(test::NamesThePlace(h.cap, h.cap.dir() / "bad.ftz", "surface_routing_cells", m));
    EXPECT_FALSE(h.cap.Find(0, std::string("\"") + c.value + "\" ").empty() ||
                 h.cap.Find(0, c.why).empty())
        << c.why << "\n" << ReadFile(h.cap.dir() / "diag.xml");
  }
}

// A hole of the elevation model (the first cell's nodata, which the set-up
// warns about) puts a dry cell's water surface at the nodata value: read
// back there, refused where the cell has an elevation.
TEST(SurfaceRoutingStorage, AWaterSurfaceOfNodataIsReadOnlyOverAHole) {
  surfrout_options o = ThreeCellsToTheRiver();
  o.elevation = [](int, int c) { return c == 1 ? -9999.0 : 3.0 - c; };
  surfrout_harness h(o);
  WriteSectionsAfterAStep(h);
  const std::string text = ReadFile(h.cap.dir() / "s.ftz");
  const long velocity = test::LineOf(text, "SurfaceRoutingVelocity 10 3") + 1;
  for (const auto& [word, code] : {std::pair{9, 0}, std::pair{19, kErrStorageContent}}) {
    SCOPED_TRACE(word);
    WriteFile(h.cap.dir() / "hole.ftz", test::SpoilWord(text, velocity, word, {"-9999"}).front().text);
    EXPECT_EQ(test::ThrownCode([&] {
                h.model->ReadStorageSection("hole.ftz", 1);
                throw 0;
              }),
              code)
        << ReadFile(h.cap.dir() / "diag.xml");
  }
}

TEST(SurfaceRoutingTracers, TracersTravelWithTheWater) {
  // Rain of one concentration everywhere: the rivers receive water of that
  // concentration, and so do the zones, the storages and Qg; an evaporating
  // and a non-evaporating tracer alike.
  surfrout_options o = BumpySlope(1);
  o.tracers = 2;
  o.rain_concentration = [](int, int) { return 3.0; };
  surfrout_harness h(o);
  h.kelsqd = {0, 60, 20};
  ASSERT_EQ(h.Make(), 0) << ReadFile(h.cap.dir() / "diag.xml");
  EXPECT_FALSE(h.model->SiltingUpTracerStoresFound());
  for (int k = 1; k <= 3; ++k) h.Step(BumpyRain);
  EXPECT_LT(h.worst_tracer_error, 1e-12);
  for (int t = 1; t <= 2; ++t) {
    for (int c = 1; c <= o.ncols; ++c)
      if (h.directflow[24][c] > 0) {
        EXPECT_NEAR(h.conc_qd[t - 1][24][c], 3.0, 1e-12) << c;
      }
    for (int s = 1; s <= 2; ++s) {
      EXPECT_NEAR(h.model->QDd(t, s), 3.0, 1e-12) << t << " " << s;
      EXPECT_NEAR(h.model->GetQg()[t][s], 3.0, 1e-12) << t << " " << s;
    }
  }
  // Rain of varying concentration over the water surface, with the
  // silting-up model's stores: tracer mass closes every sub-step.
  surfrout_options v = BumpySlope(3);
  v.tracers = 1;
  v.silting_up_stores = true;
  v.rain_concentration = [](int r, int c) { return 1.0 + 0.1 * c + 0.05 * r; };
  surfrout_harness hv(v);
  ASSERT_EQ(hv.Make(), 0);
  EXPECT_TRUE(hv.model->SiltingUpTracerStoresFound());
  for (int k = 1; k <= 3; ++k) hv.Step(BumpyRain);
  EXPECT_LT(hv.worst_tracer_error, 1e-12);
}

TEST(SurfaceRoutingThreads, OneAndEightThreadsAgreeBitwise) {
  surfrout_options o = BumpySlope(1);
  o.nrows = 90;
  o.ncols = 90;
  o.elevation = [](int r, int c) {
    return (90 - r) * 0.5 + 1.5 * std::sin(c * 0.3) * std::cos(r * 0.2) + 0.01 * c;
  };
  o.zone = [](int, int c) { return c <= 45 ? 3.0 : 7.0; };
  o.river = [](int r, int c) { return r == 90 || (c == 45 && r > 50); };
  o.sub_steps = 3;
  o.min_sub = 10;
  o.max_sub = 60;
  o.tracers = 1;
  o.rain_concentration = [](int r, int c) { return 1.0 + 0.01 * (r + c); };
  surfrout_harness one(o), eight(o);
  ASSERT_EQ(one.Make(), 0);
  ASSERT_EQ(eight.Make(), 0);
  for (int k = 1; k <= 2; ++k) {
    one.Step(BumpyRain, 1);
    eight.Step(BumpyRain, 8);
  }
  for (int r = 1; r <= o.nrows; ++r)
    for (int c = 1; c <= o.ncols; ++c) {
      ASSERT_EQ(one.storage[r][c], eight.storage[r][c]);
      ASSERT_EQ(one.directflow[r][c], eight.directflow[r][c]);
      ASSERT_EQ(one.conc_qd[0][r][c], eight.conc_qd[0][r][c]);
      ASSERT_EQ(one.silt[0][r][c], eight.silt[0][r][c]);
      for (int k = 0; k <= 9; ++k) {
        ASSERT_EQ(one.model->Velocity()[r][c][k], eight.model->Velocity()[r][c][k]);
        ASSERT_EQ(one.model->Fluxes()[r][c][k], eight.model->Fluxes()[r][c][k]);
        ASSERT_EQ(one.model->Weights()[r][c][k], eight.model->Weights()[r][c][k]);
      }
    }
  for (int s = 1; s <= 2; ++s) EXPECT_EQ(one.model->QDd(s), eight.model->QDd(s));
}

TEST(SurfaceRoutingSetUp, SubStepBoundsKey19AndCellsWithoutLanduse) {
  surfrout_options o;
  o.time_step = 60;
  o.sub_steps = 1;
  o.max_sub = 700;
  o.min_sub = 7;
  o.landuse = [](int r, int c) { return r == 2 && c != 2 ? -9999.0 : 1.0; };
  surfrout_harness h(o);
  ASSERT_EQ(h.Make(), 0) << ReadFile(h.cap.dir() / "diag.xml");
  EXPECT_EQ(h.model->Config().max_sub_step, 720.0);
  EXPECT_TRUE(h.cap.Has(3, "longest allowed subtimestep changed from 700 to 720. Must be "
                           "integer fraction of time step in seconds."));
  EXPECT_EQ(h.model->Config().min_sub_step, 3600.0 / 514);
  EXPECT_EQ(h.cap.Find(2, "shortest allowed subtimestep changed from 7 to").size(), 1u);
  // Free text after the statistics code is no file name.
  EXPECT_EQ(h.model->Config().statistics_file[kTableSurfaceStorage], "storstat.stat");
  EXPECT_EQ(h.model->Config().storage_file, "storage.ftz_0");
  EXPECT_EQ(h.model->CellsWithoutLanduse(), 2);
  EXPECT_EQ(h.cap.Find(2, "2 cells of SurfaceRoutingModel have no land use").size(), 1u);

  // Without the key-19 line the storage file name stands where the
  // statistics are due: a line missing, not the next section's head taken
  // as the storage file name.
  o.key19.clear();
  surfrout_harness m(o);
  std::string text = m.SectionText();
  const std::string named = "storage.ftz storage content file\n";
  text.replace(text.find(named), named.size(), "storage.ftz\n");
  EXPECT_EQ(m.Make(text), 17);
  EXPECT_EQ(m.cap.Find(kFatal, "\"storage.ftz\" (name of the statistics for the surface "
                               "storage of surface routing) holds 1 value where 2 are due")
                .size(),
            1u);

  // Runoff arrays asked for before the set-up made them: a wiring fault.
  {
    std::string whole = m.SectionText();
    whole.replace(whole.find(named), named.size(), "storstat.stat 0\n" + named);
    WriteFile(m.values.control_file_path, whole);
    int error = -1;
    surfaceroutingclass early(error, m.values, m.registry.data(), kStatisticsRegistryCapacity);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(ThrownCode([&] { early.GetQg(); }), kErrQgMissing);
    EXPECT_FALSE(m.cap.Find(kFatal, "Qg (surface routing) not initialized").empty());
    early.ReleaseModule();
  }

  // Response units turn the module off.
  o.response_units = 1;
  surfrout_harness u(o);
  ASSERT_EQ(u.Make(), 0);
  EXPECT_EQ(u.model->GetFlowControl(), 0);
  EXPECT_EQ(u.model->GetQg(), nullptr);
  EXPECT_EQ(u.cap.Find(2, "[SpinUp]").size(), 1u);
}

TEST(SurfaceRoutingSetUp, BadInputEndsWithItsCode) {
  struct bad_case {
    const char* name;
    std::function<void(surfrout_options&)> change;
    std::string from, to;  // in the section text
    int code;
    std::string message;
  };
  const bad_case cases[] = {
      {"glacier", [](surfrout_options& o) { o.glacier = true; }, "", "", 2,
       "error: Surface routing module cannot be used when glacier model is active."},
      {"method", nullptr, "2 method for", "6 method for", 10,
       "wrong method (6) read for SurfaceRoutingModel"},
      {"key", nullptr, "1e-6 velocity error", "fast velocity error", 17, "fast"},
      {"no velocity step", [](surfrout_options& o) { o.velocity_steps = 0; }, "", "", 17,
       "the iteration steps for the velocity 0 must be at least 1"},
      {"minimum above maximum", [](surfrout_options& o) { o.min_sub = 30; }, "", "", 17,
       "the maximum sub time step 20 must be at least 30"},
      {"sub-steps below a second", [](surfrout_options& o) { o.min_sub = 0.05; o.max_sub = 0.05; },
       "", "", 17, "the minimum sub time step 0.05 must be at least 1"},
      {"negative Concentration factor", [](surfrout_options& o) { o.concentration = -1; }, "",
       "", 17, "the Concentration factor -1 must be at least 0 and at most 100"},
      {"no tolerance", nullptr, "0.0001 A_NL error", "0 A_NL error", 17,
       "the iteration error for A_NL 0 must be above 0"},
      {"tolerance above any velocity", nullptr, "1e-6 velocity error", "2147483648 velocity error",
       17, "the iteration error for the velocity 2147483648 must be above 0 and at most 1"},
      {"grid", [](surfrout_options& o) { o.omit = {"river_width"}; }, "", "", 33,
       "river_width not found in memory"},
      {"no zone", [](surfrout_options& o) {
         o.flow_times = [](int, int c) { return c == 3 ? -9999.0 : 1.0; };
         o.zone = [](int, int c) { return c == 3 ? 5.0 : 4.0; };
       }, "", "", 6, "all cells in flow_times.asc, subbasin 5 are NODATA!"},
      {"first zone", [](surfrout_options& o) {
         o.flow_times = [](int, int c) { return c == 3 ? 3.0 : 2.0; };
         o.zone = [](int, int c) { return c == 3 ? 5.0 : 4.0; };
       }, "", "", 61, "in flow-travel-time grid: the first time zone of subbasin 1 has no cells!"},
  };
  for (const auto& bc : cases) {
    surfrout_options o;
    if (bc.change) bc.change(o);
    surfrout_harness h(o);
    std::string text = h.SectionText();
    if (!bc.from.empty()) text.replace(text.find(bc.from), bc.from.size(), bc.to);
    EXPECT_EQ(h.Make(text), bc.code) << bc.name;
    EXPECT_FALSE(h.cap.Find(0, bc.message).empty()) << bc.name << ":\n" << ReadFile(h.cap.dir() / "diag.xml");
  }
}

// A line missing or repeated shifts the later lines: each such section
// ends the run with 17, naming a line at or after the change. Text lines: 1
// the section line, 2 and 3 the module header, 4 to 23 the keys.
TEST(SurfaceRoutingSetUp, EveryMissingOrRepeatedLineEndsTheRun) {
  surfrout_harness h(surfrout_options{});
  // A repeated header line makes the time step the method (10).
  ExpectEveryLineMutationRefused(h.cap, h.SectionText(), 2, 23, "[SurfaceRoutingModel]",
                                 [&](const std::string& text) { return h.Make(text); },
                                 {{"line 2 repeated", 10}, {"line 3 repeated", 10}});
}

TEST(SurfaceRoutingStep, AFixpointFaultOfACellEndsTheStepAfterThePass) {
  // Conserving cultivation reads its residue cover through the year; at
  // 1000 m a fixpoint moving 0.1 days per metre leaves the year: the cell's
  // fault is kept in the parallel pass and ends the step after it (152),
  // naming the cell.
  surfrout_options o;
  o.nrows = 1;
  o.ncols = 2;
  o.alt_dep = 0.1;
  o.landuse_items =
      "RootDist = 0; TReduWet = 1; HReduDry = 3.45; LimitReduWet = 0; SR_cultivation = "
      "conserving; SR_K_ST = 20; SR_rough_coeff1 = 1 0.5 0.3; SR_rough_coeff2 = 1 0.5 0.3;";
  o.elevation = [](int, int c) { return c == 1 ? 1000.0 : 999.0; };
  o.river = [](int, int c) { return c == 2; };
  surfrout_harness h(o);
  ASSERT_EQ(h.Make(), 0) << ReadFile(h.cap.dir() / "diag.xml");
  h.model->BeginTimeStep(1, 1, 6, 2000);
  h.directflow[1][1] = 5;
  EXPECT_EQ(ThrownCode([&] { h.model->RunStep(1, 1, 6, 2000); }), 152);
  EXPECT_FALSE(h.cap.Find(kFatal, "Coordinates: i=1, j=1").empty()) << ReadFile(h.cap.dir() / "diag.xml");
}

TEST(SurfaceRoutingSetUp, ZoneTablesOfTheTwoZoneGrids) {
  std::vector<zone_record> a(3), b(3);
  a[1].code = b[1].code = 2;
  a[2].code = b[2].code = 5;
  EXPECT_EQ(FirstDifferentZoneCode(a.data(), 2, b.data(), 2), -1);
  b[2].code = 6;
  EXPECT_EQ(FirstDifferentZoneCode(a.data(), 2, b.data(), 2), 5);
  EXPECT_EQ(FirstDifferentZoneCode(a.data(), 1, b.data(), 2), 6);
}

// With silting-up on, the soil model does not take up the water left on a
// cell: within a time step it stays there and each sub-step's direct runoff
// joins it, so rain = delivered + left over the sub-steps of one step.
TEST(SurfaceRoutingSiltingUp, WaterLeftBetweenSubStepsIsKept) {
  surfrout_harness h(BumpySlope(1));
  h.Add("DirectRunoffSiltingUp", h.Grid(0.0));
  ASSERT_EQ(h.Make(), 0) << ReadFile(h.cap.dir() / "diag.xml");
  const model_date d{1, 1, 6, 2000};
  double rain = 0, delivered = 0, left = 0;
  for (int step = 1; step <= 2; ++step) {
    h.model->BeginTimeStep(d.hour, d.day, d.month, d.year);
    rain = delivered = 0;
    for (int j = 1; j <= h.o_.sub_steps; ++j) {
      for (int r = 1; r <= 24; ++r)
        for (int c = 1; c <= 20; ++c)
          if (h.zones[r][c] != kSrNodata) rain += h.directflow[r][c] = BumpyRain(r, c);
      h.model->RunStep(d.hour, d.day, d.month, d.year);
      for (int r = 1; r <= 24; ++r)
        for (int c = 1; c <= 20; ++c)
          if (h.zones[r][c] != kSrNodata) delivered += h.directflow[r][c];
    }
    // What was left at the end of the step before went to silting-up at
    // this step's first sub-step.
    left = 0;
    for (int r = 1; r <= 24; ++r)
      for (int c = 1; c <= 20; ++c)
        if (h.zones[r][c] != kSrNodata) left += h.storage[r][c];
    h.model->EndTimeStep(d.hour, d.day, d.month, d.year);
    ASSERT_GT(left, 0);
    EXPECT_NEAR(delivered + left, rain, 1e-9 * rain) << step;
  }
  ExpectBalanceCloses(*h.model->Balance(), 1e-9);
}

}  // namespace
}  // namespace tavro::test
