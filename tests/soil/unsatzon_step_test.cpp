// The soil model's time step on a few cells with known runoff: the booking
// of sub-steps into the flow-time zones, the zones' delay, the linear
// storages and the total runoff, the set-up checks of the zones, the
// storage section and the single-point records.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "settings/spinup.h"
#include "support/storage_mutation.h"
#include "support/test_support.h"
#include "unsatzon_column_harness.h"

namespace tavro {
namespace {

using test::column_harness;
using test::harness_options;
using test::kHarnessNodata;

harness_options FixedRunoff(int ncols, int sub_steps) {
  harness_options o;
  o.fixed_runoff = true;
  o.ncols = ncols;
  o.sub_steps = sub_steps;
  return o;
}

// What a subbasin's direct runoff (before its storage) is over two steps
// for cells with 1 mm of direct runoff in every sub-step.
TEST(soil_step, BookingIntoTheFlowTimeZones) {
  struct booking_case {
    const char* name;
    int sub_steps;
    std::vector<double> flow_times;  // empty: no grid
    double glacier;                  // < 0: no glacier grid
    double qd_step1, qd_step2;
    double zone1_weight, zone1_sx;  // zone 1 of the first step (RelCellSum, sx)
  };
  const std::vector<booking_case> cases = {
      // S sub-steps of 1 mm are S mm per step: sx 16 over a weight of 4.
      {"four sub-steps", 4, {}, -1, 4, 4, 4, 16},
      // Two one-cell zones at two sub-steps: the queue starts as if a step
      // had been booked, so the first step's mean is over both cells.
      {"two zones, two sub-steps", 2, {3600, 7200}, -1, 1, 2, 4, 4},
      // A flow time of 0 and a missing one leave within their step.
      {"flow time 0 and nodata", 1, {0, kHarnessNodata}, -1, 1, 1, 2, 2},
      // A quarter glacier: soil share 0.75 with its runoff, glacier share
      // 0.25 with none, both in the cell's zone.
      {"glacier fraction 0.25", 1, {}, 0.25, 0.75, 0.75, 1, 0.75},
  };
  for (const booking_case& k : cases) {
    SCOPED_TRACE(k.name);
    const int ncols = k.flow_times.empty() ? 1 : static_cast<int>(k.flow_times.size());
    column_harness h(FixedRunoff(ncols, k.sub_steps));
    if (!k.flow_times.empty()) {
      grid f = h.Add("flow_times", 0);
      for (int c = 1; c <= ncols; ++c) f[1][c] = k.flow_times[static_cast<std::size_t>(c) - 1];
    }
    if (k.glacier >= 0) h.Add("ice_firn", k.glacier);
    ASSERT_EQ(h.Make(), 0) << test::ReadFile(h.cap.dir() / "diag.xml");
    ASSERT_EQ(h.InitTracers(), 0) << test::ReadFile(h.cap.dir() / "diag.xml");
    h.Fixed().direct = 1;
    h.TimeStep();
    const flow_time_zone& zone1 = h.model->FlowTimeZones().zoneFZT_QD[0][1][1];
    EXPECT_DOUBLE_EQ(zone1.RelCellSum, k.zone1_weight);
    EXPECT_DOUBLE_EQ(zone1.sx, k.zone1_sx);
    EXPECT_DOUBLE_EQ(h.model->Runoff(kRunoffQD, 0, 1), k.qd_step1);
    h.TimeStep();
    EXPECT_DOUBLE_EQ(h.model->Runoff(kRunoffQD, 0, 1), k.qd_step2);
  }
}

TEST(soil_step, NodataFlowTimesAreCountedOnce) {
  column_harness h(FixedRunoff(3, 1));
  grid f = h.Add("flow_times", kHarnessNodata);
  f[1][1] = 3600;
  ASSERT_EQ(h.Make(), 0);
  ASSERT_EQ(h.InitTracers(), 0);
  EXPECT_EQ(h.model->NodataFlowTimes(), 2);
  EXPECT_EQ(h.cap.Find(kWarning, "2 cells of the catchment have no flow time").size(), 1u);
  EXPECT_EQ(f[1][2], 1);  // zone numbers in place of the flow times
}

// Interflow and direct runoff pass their storages (kelsqd = kelsqi = 60
// min at a 60-minute step: m = 1/e); baseflow is the subbasin mean; Qg sums
// the three. Routed by surface routing, the storages pass everything on.
TEST(soil_step, StoragesAndTotalRunoff) {
  for (const bool routed : {false, true}) {
    SCOPED_TRACE(routed ? "routed" : "own storages");
    column_harness h(FixedRunoff(2, 2));
    ASSERT_EQ(h.Make(), 0);
    ASSERT_EQ(h.InitTracers(), 0);
    h.model->SetRoutedBySurfaceRouting(routed ? 1 : 0);
    const double m = routed ? 0 : std::exp(-1.0);
    h.Fixed().direct = 5;  // mm per sub-step: 10 mm per step
    h.Fixed().interflow = 1;
    h.Fixed().baseflow = 0.25;
    h.TimeStep();
    h.Fixed().direct = 0;
    h.Fixed().interflow = 0;
    h.TimeStep();
    const double qdd = 10 * (1 - m) * m, qii = 2 * (1 - m) * m;
    EXPECT_NEAR(h.model->Runoff(kRunoffQDd, 0, 1), qdd, 1e-12);
    EXPECT_NEAR(h.model->Runoff(kRunoffQIi, 0, 1), qii, 1e-12);
    EXPECT_DOUBLE_EQ(h.model->Runoff(kRunoffQBb, 0, 1), 0.5);
    EXPECT_NEAR(h.model->Runoff(kRunoffQg, 0, 1), qdd + qii + 0.5, 1e-12);
    EXPECT_EQ(h.model->Runoff(kRunoffQD, 0, 1), 0);
    EXPECT_EQ(h.model->GetQg()[0][1], h.model->Runoff(kRunoffQg, 0, 1));
  }
}

TEST(soil_step, ZoneAndRunoffArrayFaults) {
  {
    column_harness h(FixedRunoff(2, 1));
    h.Add("flow_times", kHarnessNodata);
    ASSERT_EQ(h.Make(), 0);
    EXPECT_EQ(h.InitTracers(), kErrFlowTimesAllNodata);
    EXPECT_FALSE(h.cap.Find(kFatal, "subbasin 1 are NODATA!").empty());
  }
  {
    column_harness h(FixedRunoff(2, 1));
    h.Add("flow_times", 7200);
    ASSERT_EQ(h.Make(), 0);
    EXPECT_EQ(h.InitTracers(), kErrFlowTimeZoneOneEmpty);
    EXPECT_FALSE(
        h.cap.Find(kFatal, "the first time zone of subbasin 1 has no cells!").empty());
  }
  {
    column_harness h(FixedRunoff(1, 1));
    ASSERT_EQ(h.Make(), 0);
    // Asked for before the second set-up phase made them.
    try {
      h.model->GetQg();
      ADD_FAILURE() << "no error";
    } catch (int code) {
      EXPECT_EQ(code, kErrRunoffMissing);
    }
    EXPECT_FALSE(h.cap.Find(kFatal, "Qg not initialized (may be, tracer module not linked?")
                     .empty());
  }
}

// The section written at a run's end brings back every zone and storage
// exactly; a changed storage constant, a file without the section and a
// missing file end the set-up.
TEST(soil_step, StorageSectionRoundTripAndChecks) {
  column_harness h(FixedRunoff(2, 2));
  grid f = h.Add("flow_times", 3600);
  f[1][2] = 7200;
  ASSERT_EQ(h.Make(), 0);
  ASSERT_EQ(h.InitTracers(), 0);
  h.Fixed().direct = 1.0 / 3;
  h.Fixed().interflow = 0.1;
  h.TimeStep();
  h.TimeStep();
  const flow_time_zones saved = h.model->FlowTimeZones();
  const double qdd = h.model->Runoff(kRunoffQDd, 0, 1), qii = h.model->Runoff(kRunoffQIi, 0, 1);
  const std::filesystem::path file = h.cap.dir() / "storage.ftz_0";
  h.WriteStorageFile(file, "[routing_model]\n0\n\n");
  h.model->WriteStateGrids();
  const std::string section = test::ReadFile(file);
  const auto restart = [&](const std::string& text) {
    test::WriteFile(file, text);
    f[1][1] = 3600;
    f[1][2] = 7200;
    EXPECT_EQ(h.Make(1), 0) << test::ReadFile(h.cap.dir() / "diag.xml");
    return h.InitTracers();
  };
  ASSERT_EQ(restart(section), 0) << test::ReadFile(h.cap.dir() / "diag.xml");
  const flow_time_zones& read = h.model->FlowTimeZones();
  for (int z = 1; z <= 2; ++z) {
    EXPECT_EQ(read.zoneFZT_QD[0][1][z].sx, saved.zoneFZT_QD[0][1][z].sx) << z;
    EXPECT_EQ(read.zoneFZT_QI[0][1][z].RelCellSum, saved.zoneFZT_QI[0][1][z].RelCellSum) << z;
  }
  EXPECT_EQ(h.model->Runoff(kRunoffQDd, 0, 1), qdd);
  EXPECT_EQ(h.model->Runoff(kRunoffQIi, 0, 1), qii);

  std::string edited = section;
  const std::string kelsqd = "60 (kelsqd in min)";
  ASSERT_NE(edited.find(kelsqd), std::string::npos) << section;
  edited.replace(edited.find(kelsqd), 2, "61");
  EXPECT_EQ(restart(edited), kErrStorageContent);
  EXPECT_FALSE(h.cap.Find(kFatal, "error in storage file content reading m:").empty());
  // ... and where the value stands: file, section and line.
  const auto kelsqd_line =
      1 + std::count(edited.begin(), edited.begin() + static_cast<long>(edited.find("61 (kelsqd")), '\n');
  EXPECT_FALSE(h.cap.Find(kFatal, "storage.ftz_0, section [unsatzon_model], line " +
                                      std::to_string(kelsqd_line) +
                                      ": kelsqd of subbasin 1 \"61\" differs from this run's 60")
                   .empty())
      << test::ReadFile(h.cap.dir() / "diag.xml");
  // A section of another basin: its subbasin code names both.
  edited = section;
  const std::string code = "\t(code)";
  ASSERT_NE(edited.find(code), std::string::npos) << section;
  const std::size_t code_at = edited.rfind('\n', edited.find(code)) + 1;
  const std::string stored_code = edited.substr(code_at, edited.find(code) - code_at);
  edited.replace(code_at, stored_code.size(), "77");
  EXPECT_EQ(restart(edited), kErrStorageContent);
  EXPECT_FALSE(h.cap.Find(kFatal, "the code of subbasin 1 \"77\" differs from this run's " +
                                      stored_code)
                   .empty())
      << test::ReadFile(h.cap.dir() / "diag.xml");
  // An infinite stored value is no number the control can hold.
  edited = section;
  edited.replace(edited.find(kelsqd), 2, "inf");
  EXPECT_EQ(restart(edited), kErrStorageContent);
  EXPECT_FALSE(h.cap.Find(kFatal, "\"inf\" is no finite number").empty());
  EXPECT_EQ(restart("[routing_model]\n0\n\n"), kErrStorageContent);
  EXPECT_FALSE(
      h.cap.Find(kFatal, "error looking for the section [unsatzon_model] in").empty());
  std::filesystem::remove(file);
  f[1][1] = 3600;
  f[1][2] = 7200;
  ASSERT_EQ(h.Make(1), 0);
  EXPECT_EQ(h.InitTracers(), kErrStorageFileOpen);
  EXPECT_FALSE(h.cap.Find(kFatal, "error opening storage content file").empty());
}

// Every value of the section is checked before the runoff starts from it:
// a count or code beyond an int or not whole, a parameter or zone field that
// is no finite number, a zone sum or storage outflow below 0, a zone share
// outside 0..1 or a zone number beyond the subbasin's zones ends the set-up
// with 71 (a "-inf" outflow once crashed the routing behind it), and the
// FATAL entry names the file, the section, the line and the word.
TEST(soil_step, StorageValuesTheStateCannotHoldAreRefused) {
  column_harness h(FixedRunoff(2, 2));
  grid f = h.Add("flow_times", 3600);
  f[1][2] = 7200;
  ASSERT_EQ(h.Make(), 0);
  ASSERT_EQ(h.InitTracers(), 0);
  h.Fixed().direct = 1.0 / 3;
  h.Fixed().interflow = 0.1;
  h.TimeStep();
  const std::filesystem::path file = h.cap.dir() / "storage.ftz_0";
  h.WriteStorageFile(file);
  h.model->WriteStateGrids();
  const std::string text = test::ReadFile(file);
  const auto restart = [&](const std::string& spoiled) {
    test::WriteFile(file, spoiled);
    f[1][1] = 3600;
    f[1][2] = 7200;
    EXPECT_EQ(h.Make(1), 0) << test::ReadFile(h.cap.dir() / "diag.xml");
    return h.InitTracers();
  };
  ASSERT_EQ(restart(text), 0) << test::ReadFile(h.cap.dir() / "diag.xml");

  std::vector<test::storage_mutation> cases;
  const auto add = [&](const std::vector<test::storage_mutation>& more) {
    cases.insert(cases.end(), more.begin(), more.end());
  };
  const long zone = test::LineOf(text, "(zoneFZT_QD");
  const long qdd = test::LineOf(text, "(QDd[0][1])");
  const long qii = test::LineOf(text, "(QIi[0][1])");
  ASSERT_GT(zone, 0) << text;
  add(test::SpoilWord(text, test::LineOf(text, "(number of subasins)"), 0, test::RefusedCounts()));
  add(test::SpoilWord(text, test::LineOf(text, "(code)"), 0, test::RefusedCounts()));
  add(test::SpoilWord(text, test::LineOf(text, "(kelsqd in min)"), 0, {"nan", "1e400", "0.5x"}));
  add(test::SpoilWord(text, test::LineOf(text, "(zone 1 and maxzeit)"), 1, test::RefusedCounts()));
  add(test::SpoilWord(text, zone, 0, {"-1", "inf"}));       // n
  add(test::SpoilWord(text, zone, 1, test::RefusedNumbers(true)));  // sx
  add(test::SpoilWord(text, zone, 2, {"7", "-1"}));         // zonenwert, of 2 zones
  add(test::SpoilWord(text, zone, 3, {"1.5", "-0.5"}));     // rel
  add(test::SpoilWord(text, zone, 4, {"-1", "nan"}));       // RelCellSum
  add(test::SpoilWord(text, qdd, 0, test::RefusedNumbers(true)));
  add(test::SpoilWord(text, qii, 0, test::RefusedNumbers(true)));
  cases.push_back(test::CutInside(text, qii, 0));
  for (const test::storage_mutation& m : cases) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(restart(m.text), kErrStorageContent);
    EXPECT_TRUE(test::NamesThePlace(h.cap, file.string(), "unsatzon_model", m));
  }
}

// A record per sub-step at the control point, written when flushed: dated
// with the step, one value per layer (etr from index 0).
TEST(soil_step, SinglePointRecordsPerSubStep) {
  harness_options o;
  o.sub_steps = 2;
  o.control_point = "1 1";
  column_harness h(o);
  ASSERT_EQ(h.Make(), 0);
  ASSERT_EQ(h.InitTracers(), 0);
  h.TimeStep({5, 2, 3, 2001});
  h.TimeStep({6, 2, 3, 2001});
  h.model->FlushBuffers();
  const auto lines = [&](const char* name) {
    std::istringstream in(test::ReadFile(h.cap.dir() / name));
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  };
  const std::vector<std::string> theta = lines("point1.txt");
  ASSERT_EQ(theta.size(), 5u);  // header and 2 steps x 2 sub-steps
  EXPECT_EQ(theta[1].rfind("2001\t3\t2\t5\t", 0), 0u) << theta[1];
  EXPECT_EQ(theta[4].rfind("2001\t3\t2\t6\t", 0), 0u) << theta[4];
  const auto fields = [](const std::string& line) {
    std::istringstream in(line);
    int n = 0;
    for (std::string w; in >> w;) ++n;
    return n;
  };
  EXPECT_EQ(fields(theta[1]), 4 + 10);
  const std::vector<std::string> etr = lines("point4.txt");
  ASSERT_EQ(etr.size(), 5u);
  EXPECT_EQ(fields(etr[1]), 4 + 11);
  // A second flush finds the buffers empty.
  h.model->FlushBuffers();
  EXPECT_EQ(lines("point1.txt").size(), 5u);
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

using test::column_harness;
using test::harness_options;

// With response units only the master cell is computed: after the sub-step
// the other cells of its unit hold its state and results; a cell whose unit
// is not in the list ends the step.
TEST(soil_step, ResponseUnitMembersTakeTheirMastersState) {
  harness_options o;
  o.ncols = 3;
  column_harness h(o);
  h.OneResponseUnit();
  grid ids = h.Named("HydrologicResponseUnits");
  ASSERT_EQ(h.Make(), 0) << test::ReadFile(h.cap.dir() / "diag.xml");
  ASSERT_EQ(h.InitTracers(), 0);
  h.input[1][1] = 30;  // only the master gets rain
  h.TimeStep();
  const stack theta = h.model->StateStack(kStateTheta);
  const grid direct = h.Named("directflow");
  EXPECT_GT(theta[1][1][1], 0);
  for (int c = 2; c <= 3; ++c) {
    for (int k = 0; k <= h.model->LayerCount(); ++k) EXPECT_EQ(theta[1][c][k], theta[1][1][k]) << c;
    EXPECT_EQ(direct[1][c], direct[1][1]);
    EXPECT_EQ(h.input[1][c], 30);  // the water input grid too
  }
  ids[1][3] = 7;
  try {
    h.model->RunStep(1, 1, 1, 2000);
    ADD_FAILURE() << "no error";
  } catch (int code) {
    EXPECT_EQ(code, kErrCodeNotInTable);
  }
  EXPECT_FALSE(h.cap.Find(kFatal, "column 3 of \"HydrologicResponseUnits\" holds 7").empty());
}

// The soil model's tracer set-up: per tracer its stack and a runoff array
// of each kind; without its input concentration grid the set-up ends with
// 33.
TEST(soil_step, TracersGetTheirStacksAndRunoffArrays) {
  std::vector<tracer_entry> table(2);
  table[1].id[0] = 'c';
  table[1].id[1] = 'l';
  table[1].id[2] = '_';
  table[1].max_conc = 10;
  table[1].statext = "tab";
  table[1].gridext = "stk";
  for (const bool with_input : {true, false}) {
    column_harness h(harness_options{});
    if (with_input) h.Add("concflux_tracer_1_input", 1);
    ASSERT_EQ(h.Make(), 0);
    int error = -1;
    h.model->InitTracers(error, 1, table.data(), h.registry.data(), kStatisticsRegistryCapacity);
    if (!with_input) {
      EXPECT_EQ(error, 33);
      continue;
    }
    ASSERT_EQ(error, 0) << test::ReadFile(h.cap.dir() / "diag.xml");
    EXPECT_EQ(h.model->SoilTracerCount(), 1);
    ASSERT_NE(h.model->GetQg(), nullptr);
    EXPECT_NE(h.model->GetQg()[1], nullptr);
    EXPECT_GT(h.store.Find("concstor_tracer_1_unsatzon_model", true), 0);
  }
}

}  // namespace
}  // namespace tavro
