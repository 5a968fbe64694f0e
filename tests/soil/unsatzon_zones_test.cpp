// Flow-time zones and linear storages: zone numbers of flow times, the
// discrete linear reservoir against its closed form, the queue's delay and
// the set-up checks of the zone distribution.
#include "soil/unsatzon_zones.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/errcodes.h"
#include "core/storefile.h"
#include "support/diag_capture.h"
#include "support/test_support.h"

namespace tavro {
namespace {

// A subbasin whose deepest column holds 500 mm, hourly steps, kelsqd of
// half an hour and kelsqi of 6 h, two sub-steps and cells of 40 weights:
// by hand, with the record rain 422 D^0.475 mm.
TEST(flow_time_zones, StoredRunoffBoundsByHand) {
  const double E1 = 422, E6 = 422 * std::pow(6.0, 0.475);
  const stored_runoff_bounds b = StoredRunoffBounds(500, 40, 2, 60, 30, 360, false);
  EXPECT_DOUBLE_EQ(b.zone_weight, 2 * 2 * 40);
  EXPECT_NEAR(b.step_runoff, 500 + 2 * E1, 1e-3);
  EXPECT_NEAR(b.qdd, 500 + 2 * E1, 1e-3);           // k below the step: the step's runoff
  EXPECT_NEAR(b.qii, (500 + 2 * E6) / 6, 1e-3);     // a sixth of its content
  EXPECT_NE(b.qii_basis.find("kelsqi"), std::string::npos) << b.qii_basis;
  // Routed by surface routing, the storages pass the step's runoff on.
  EXPECT_NEAR(StoredRunoffBounds(500, 40, 2, 60, 30, 360, true).qii, 500 + 2 * E1, 1e-3);
}

// The bound holds the worst the storage can meet: the soil column drained
// at once and rain at twice the record envelope, the heaviest part last
// (each step's share of the envelope, smallest first), through the
// discrete linear reservoir for a year of hourly steps. The outflow of the
// last step stays below the bound, and within a factor of 1.5 of it.
TEST(flow_time_zones, StoredRunoffBoundHoldsTheWorstInflow) {
  for (const double k : {90.0, 360.0, 7200.0}) {
    SCOPED_TRACE(k);
    const double column = 800;
    const int steps = 8760;
    std::vector<double> inflow(steps);
    for (int j = 0; j < steps; ++j)
      inflow[static_cast<std::size_t>(j)] =
          2 * 422 * (std::pow(j + 1.0, 0.475) - std::pow(static_cast<double>(j), 0.475));
    inflow[0] += column;
    const double m = LinearStorageRecession(60, k);
    double out = 0;
    for (int j = steps - 1; j >= 0; --j) out = LinearStorageOutflow(inflow[static_cast<std::size_t>(j)], out, m);
    const double bound = StoredRunoffBounds(column, 1, 1, 60, k, k, false).qdd;
    EXPECT_LE(out, bound);
    EXPECT_GT(out, bound / 1.5);
  }
}

TEST(flow_time_zones, ZoneOfAFlowTime) {
  struct flow_case {
    double seconds;
    double step_minutes;
    int zone;
  };
  for (const flow_case& c : std::vector<flow_case>{{3600, 60, 1},
                                                   {7200, 60, 2},
                                                   {3601, 60, 2},
                                                   {1, 60, 1},
                                                   {0, 60, 1},  // reaches the outlet in its step
                                                   {-30, 60, 1},
                                                   {86400, 1440, 1},
                                                   {86401, 1440, 2},
                                                   {600, 5, 2}})
    EXPECT_EQ(FlowTimeZone(c.seconds, c.step_minutes), c.zone) << c.seconds << " s";
}

// kelsqd 5 h at a 60-minute step: m = exp(-0.2); a 10-mm pulse leaves as
// 10 (1 - m) m^(k-1), all of it in the end, and the storage after a step
// holds what has not left yet.
TEST(flow_time_zones, LinearStorageReleasesAPulseAsItsClosedForm) {
  const double m = LinearStorageRecession(60, 300);
  EXPECT_NEAR(m, 0.818730753, 1e-9);
  const double expected[4] = {1.81269, 1.48411, 1.21508, 0.99483};
  double outflow = 0, total = 0, content = 0;
  for (int k = 1; k <= 400; ++k) {
    const double inflow = k == 1 ? 10 : 0;
    outflow = LinearStorageOutflow(inflow, outflow, m);
    const double new_content = LinearStorageContent(outflow, m);
    // The storage's own balance: content + inflow - outflow = new content.
    EXPECT_NEAR(content + inflow - outflow, new_content, 1e-12) << k;
    content = new_content;
    total += outflow;
    if (k <= 4) {
      EXPECT_NEAR(outflow, expected[k - 1], 5e-6) << k;
    }
    if (k == 1) {
      EXPECT_NEAR(content, 8.18731, 5e-6);
    }
  }
  EXPECT_NEAR(total, 10, 1e-12);
  // Routed by surface routing: m = 0 and the outflow is the inflow.
  EXPECT_EQ(LinearStorageOutflow(3.5, 7, 0), 3.5);
  EXPECT_EQ(LinearStorageContent(3.5, 0), 0);
  // A storage constant of 0.06 min at a 60-minute step keeps nothing.
  EXPECT_LT(LinearStorageRecession(60, 0.06), 1e-300);
}

TEST(flow_time_zones, MixedConcentrationIsWeightedByWater) {
  const double m = 0.5;
  const double out = LinearStorageOutflow(4, 2, m);  // 2 + 1
  EXPECT_DOUBLE_EQ(LinearStorageConcentration(4, 10, 2, 1, m, out), (4 * 10 * 0.5 + 2 * 1 * 0.5) / 3);
  EXPECT_EQ(LinearStorageConcentration(0, 10, 0, 1, m, 0), 0);
}

// One subbasin with one cell of weight 1 in zone 1 and one in zone 2.
flow_time_zones TwoZones(double zone1_weight, double zone2_weight) {
  flow_time_zones z;
  z.maxzeit = {0, 2};
  AllocateFlowTimeZones(z, 1);
  for (flow_time_queue* q : {&z.zoneFZT_QD, &z.zoneFZT_QI}) {
    (*q)[0][1][1].n = (*q)[0][1][1].RelCellSum = zone1_weight;
    (*q)[0][1][2].n = (*q)[0][1][2].RelCellSum = zone2_weight;
  }
  return z;
}

TEST(flow_time_zones, DistributionSharesLogsAndFillsTheQueue) {
  flow_time_zones z = TwoZones(1, 3);
  std::vector<zone_record> codes(2);
  codes[1].code = 7;
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  const flow_time_fault fault = DistributeFlowTimeZones(z, codes.data(), log);
  EXPECT_EQ(fault.code, 0);
  std::rewind(log);
  char text[128] = {};
  ASSERT_NE(std::fgets(text, sizeof text, log), nullptr);
  std::fclose(log);
  EXPECT_EQ(std::string(text), "TG\t   7\t(  2\tZonen):\t0.250\t0.750\n");
  for (const flow_time_queue* q : {&z.zoneFZT_QD, &z.zoneFZT_QI}) {
    EXPECT_EQ((*q)[0][1][1].rel, 0.25);
    EXPECT_EQ((*q)[0][1][2].zonenwert, 2);
    // Zone 1 starts with the weight of every cell whose flow time reaches it.
    EXPECT_EQ((*q)[0][1][1].RelCellSum, 4);
    EXPECT_EQ((*q)[0][1][2].RelCellSum, 3);
    // Tracer tables carry no shares, only their zone numbers.
    EXPECT_EQ((*q)[1][1][2].zonenwert, 2);
    EXPECT_EQ((*q)[1][1][2].rel, 0);
  }
  EXPECT_EQ(z.zoneFZT_QD[0][1][2].n, 0);  // the counts of direct runoff are cleared
  EXPECT_EQ(z.zoneFZT_QI[0][1][1].n, 4);
}

TEST(flow_time_zones, DistributionFaults) {
  std::vector<zone_record> codes(2);
  flow_time_zones none = TwoZones(0, 0);
  EXPECT_EQ(DistributeFlowTimeZones(none, codes.data(), nullptr).code, kErrFlowTimesAllNodata);
  flow_time_zones far = TwoZones(0, 2);
  const flow_time_fault f = DistributeFlowTimeZones(far, codes.data(), nullptr);
  EXPECT_EQ(f.code, kErrFlowTimeZoneOneEmpty);
  EXPECT_EQ(f.subbasin, 1);
}

// Water booked into zone 2 leaves the queue one step later; with one zone
// the shift only empties it.
TEST(flow_time_zones, ShiftMovesTheQueueTowardTheOutlet) {
  flow_time_zones z = TwoZones(1, 1);
  ASSERT_EQ(DistributeFlowTimeZones(z, std::vector<zone_record>(2).data(), nullptr).code, 0);
  ShiftFlowTimeZones(z);
  z.zoneFZT_QD[0][1][2].sx += 5;
  z.zoneFZT_QD[0][1][2].RelCellSum += 1;
  EXPECT_EQ(z.zoneFZT_QD[0][1][1].sx, 0);
  ShiftFlowTimeZones(z);
  EXPECT_EQ(z.zoneFZT_QD[0][1][1].sx, 5);
  EXPECT_EQ(z.zoneFZT_QD[0][1][1].RelCellSum, 1);
  EXPECT_EQ(z.zoneFZT_QD[0][1][2].sx, 0);
  EXPECT_EQ(z.zoneFZT_QD[0][1][1].zonenwert, 1);  // numbers and shares stay

  flow_time_zones one;
  one.maxzeit = {0, 1};
  AllocateFlowTimeZones(one, 0);
  one.zoneFZT_QI[0][1][1] = {2, 3, 1, 1, 2};
  ShiftFlowTimeZones(one);
  EXPECT_EQ(one.zoneFZT_QI[0][1][1].sx, 0);
  EXPECT_EQ(one.zoneFZT_QI[0][1][1].n, 0);
  EXPECT_EQ(one.zoneFZT_QI[0][1][1].rel, 1);
}

// A tracer's concentration in the zone tables: a storage's outflow (QDd,
// QIi) and a zone's sx over its RelCellSum, the water that carries it. The
// writer names the first beyond 1e30 (kMostConcentration), which a restart
// refuses at its line; a concentration below it is written and read back
// exactly.
TEST(flow_time_zones, TracerConcentrationsBeyondAnyRunAreNamedAndRefused) {
  test::diag_capture cap;
  const std::string path = cap.dir() / "zones.txt";
  const auto write = [&](const flow_time_zones& z, const runoff_table& qdd,
                         const runoff_table& qii) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs("[s]\n", f);
    const std::string beyond = WriteFlowTimeZoneTables(f, z, qdd, qii);
    std::fclose(f);
    return beyond;
  };
  const auto read = [&](flow_time_zones& z, runoff_table& qdd, runoff_table& qii) {
    return test::ThrownCode([&] {
      storage_section_reader in(&cap.log(), path, "s");
      ASSERT_TRUE(in.Open() && in.FindSectionLine());
      ReadFlowTimeZoneTables(in, z, qdd, qii, [](const std::string&, double, double) {
        throw 1;
      });
      throw 0;
    });
  };
  flow_time_zones z = TwoZones(1, 1);
  runoff_table qdd(2, std::vector<double>(2, 0.5)), qii = qdd;
  z.zoneFZT_QI[1][1][2] = {2, 2 * 9e29, 2, 0.5, 2};  // 9e29 in 2 mm of water
  qdd[1][1] = 9e29;
  EXPECT_EQ(write(z, qdd, qii), "");
  flow_time_zones back = TwoZones(0, 0);
  runoff_table qdd_back = qdd, qii_back = qii;
  EXPECT_EQ(read(back, qdd_back, qii_back), 0);
  EXPECT_EQ(back.zoneFZT_QI[1][1][2].sx, 2 * 9e29);
  EXPECT_EQ(qdd_back[1][1], 9e29);

  const struct {
    double sx, qdd;
    const char* named;
    const char* refused;
  } cases[] = {
      {2 * 9e29, 2e30, "QDd[1][1] 2e+30", "QDd[1][1] \"2e+30\" lies outside 0 to 1e+30"},
      {4e30, 0.5, "zoneFZT_QI[1][1][2].sx over its .RelCellSum 2e+30",
       "zoneFZT_QI[1][1][2].sx \"4e+30\" lies above 1e+30 times the zone's .RelCellSum 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    z.zoneFZT_QI[1][1][2].sx = c.sx;
    qdd[1][1] = c.qdd;
    EXPECT_EQ(write(z, qdd, qii), c.named);
    EXPECT_EQ(read(back, qdd_back, qii_back), kErrStorageContent);
    EXPECT_EQ(cap.Find(kFatal, c.refused).size(), 1u) << cap.Entries().back().text;
  }
}

}  // namespace
}  // namespace tavro
