// The routing model through its lifecycle on a basin of three subbasins:
// reading "[routing_model]" and its descriptions, the set-up passes, the
// step with area shares and inflows, observed discharge and its fit sums,
// the storage section, tracers, and a table of bad sections, descriptions
// and series with their messages and codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "abfluss_fixture.h"
#include "support/storage_mutation.h"
#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/storefile.h"
#include "soil/riverflow.h"

namespace tavro::testing_routing {
namespace {

// TG 3 (4 km²) with the channels of subbasins 1 and 2.
std::string TwoTributaries(double k = 1, double L = 1000, double depth = 100) {
  return "TG 3 (AE = 4.0, AF = 1.0)\nOL 1" + Channel(k, L, 2.0, depth) + "\nOL 2" +
         Channel(k, L, 1.0, depth) + "\n";
}

// A 2 m wide channel (Strickler 30, slope 0.01) with 20 m flood plains
// (Strickler 15) and storages of k_main and k_flood hours.
std::string SteepChannel(double k_main, double k_flood, double depth, double length, double area) {
  return " (kh = " + RoundTripText(k_main) + ", kv = " + RoundTripText(k_flood) +
         ", Bh = 2, Bv = 20, Th = " + RoundTripText(depth) + ", Mh = 30, Mv = 15, I = 0.01, L = " +
         RoundTripText(length) + ", A = " + RoundTripText(area) + ")";
}

// TG 3 with the channels of subbasins 1 and 2 and an inflow of 2000 m3/s
// into a channel of 0.1 km2: a river from beyond the basin.
std::string RiverFromBeyond() {
  return "TG 3 (AE = 4.0, AF = 1.0)\nOL 1" + Channel(1, 1000, 2.0) + "\nOL 2" +
         Channel(1, 1000, 1.0) + "\nZL 1 (mode = constant 2000" +
         Channel(1, 1000, 0.1).replace(1, 1, ",") + "\n";
}

using RoutingModel = routing_basin;

TEST_F(RoutingModel, ReadsDescriptionsCountsAndTargets) {
  // Two descriptions: TG 2 takes subbasin 1, TG 3 takes the routed outlet 2
  // (and an inflow).
  const std::string d = "TG 2 (AE = 3.0, AF = 1.0)\nOL 1" + Channel(1, 1000, 2.0) +
                        "\nTG 3 (AE = 4.0, AF = 1.0) OL 2" + Channel(1, 1000, 3.0) +
                        "\nZL 1 (mode = constant 2.0" + Channel(1, 1000, 5.0).replace(1, 1, ",") + "\n";
  ASSERT_EQ(MakeAndWire(RoutingSection({}, d)), 0) << Log();
  for (const char* entry :
       {"number inbetween areas (routings)    : 2", "number tributaries  total      (OL)  : 2",
        " - flowing into another at the end   : 2", " - flowing into another at the start : 0",
        "so the total of routingchannels is   : 2", "number of inflows              (ZL)  : 1",
        "number of abstractions         (AL)  : 0", "number reservoirs              (SP)  : 0",
        "reading routing description 2"})
    EXPECT_FALSE(cap.Find(kDebug, entry).empty()) << entry;
  ASSERT_EQ(module->DescriptionCount(), 2);
  EXPECT_EQ(module->Description(2).Channels().size(), 3u);
  int** target = module->GetRoutingTarget();
  EXPECT_EQ(target[0][1], 1);
  EXPECT_EQ(target[0][2], 2);
  EXPECT_EQ(target[0][3], 0);
  EXPECT_EQ(target[1][1], 2);
  EXPECT_EQ(target[1][2], 3);
  EXPECT_EQ(target[2][2], 1);
  EXPECT_EQ(target[2][3], 2);
  double** abfrel = module->GetAbfrel();
  // Outlet 2 carries subbasins 1 and 2 (0.75 of the area), outlet 3 all.
  EXPECT_DOUBLE_EQ(abfrel[0][2], 0.75);
  EXPECT_DOUBLE_EQ(abfrel[0][3], 1.0);
  EXPECT_NEAR(module->Description(2).Shares()[1], 0.75, 1e-15);
  EXPECT_TRUE(std::filesystem::exists("wq_table.001"));
  EXPECT_TRUE(std::filesystem::exists("wq_table.002"));
  EXPECT_TRUE(std::filesystem::exists("wq_tabZL.001"));
  // The routing descriptions' TG area 3.0 is the zone grid's 3.0: no INFO.
  EXPECT_TRUE(cap.Find(kInfo, "Basin 2: area in contr.file").empty());
}

TEST_F(RoutingModel, TgAreaFollowsTheZoneGrid) {
  const std::string d = "TG 3 (AE = 4.002, AF = 1.0) OL 1" + Channel(1, 1000, 2.0) + "\n";
  ASSERT_EQ(MakeAndWire(RoutingSection({}, d)), 0) << Log();
  EXPECT_FALSE(cap.Find(kInfo, "Basin 3: area in contr.file: 4.002 <-> zone-grid 3").empty());
  EXPECT_DOUBLE_EQ(module->Description(1).TgArea(), 3.0);
  Release();
  ASSERT_EQ(MakeAndWire(RoutingSection({}, "TG 3 (AE = 3.0005, AF = 1.0) OL 1" +
                                                 Channel(1, 1000, 2.0) + "\n")),
            0);
  EXPECT_DOUBLE_EQ(module->Description(1).TgArea(), 3.0005);
}

// Every step the outlet carries what the subbasins gave, area-weighted, when
// channels neither delay nor store: q_TG A_R = sum q_i A_i.
TEST_F(RoutingModel, OutletClosesWithoutDelayAndStorage) {
  ASSERT_EQ(MakeAndWire(RoutingSection({}, TwoTributaries(0.01, 1))), 0) << Log();
  const double areas[4] = {0, 2.0, 1.0, 1.0};
  for (int step = 1; step <= 24; ++step) {
    const double q[4] = {0, 1.0 + std::sin(step), 0.5 * step, 2.0 / step};
    for (int i = 1; i <= 3; ++i) SetRunoff(i, q[i]);
    Step({step, 1, 1, 2001});
    const double in = q[1] * areas[1] + q[2] * areas[2] + q[3] * areas[3];
    EXPECT_NEAR(module->Discharge(0, 3) * 4.0, in, 1e-12 * in) << step;
  }
}

// With one delay at every discharge and no flood plains the channels lose
// and make no water: what the subbasins give equals what leaves the outlet
// plus the change of the water in the channels, every step.
TEST_F(RoutingModel, ChannelsCloseTheirBalanceWhileTheDelayStays) {
  routing_header h;
  h.table = "1000 1000.000001 2 3";  // one discharge class, one delay
  ASSERT_EQ(MakeAndWire(RoutingSection(h, TwoTributaries(2.5, 21000, 100))), 0) << Log();
  for (int c = 1; c <= 2; ++c) {
    const wqtab& tab = module->Description(1).Channels()[static_cast<std::size_t>(c)].tab;
    ASSERT_GT(tab.max_delta, 0);
    for (int r = 1; r <= tab.Rows(); ++r) ASSERT_EQ(tab.delta[static_cast<std::size_t>(r)], tab.max_delta);
  }
  double before = module->StoredWater();
  for (int step = 1; step <= 60; ++step) {
    const double q[4] = {0, step < 30 ? 1.0 + std::sin(step) : 0.0, step < 20 ? 0.5 * step : 0.0,
                         2.0 / step};
    for (int i = 1; i <= 3; ++i) SetRunoff(i, q[i]);
    Step({(step - 1) % 24 + 1, 1 + (step - 1) / 24, 1, 2001});
    const double in = q[1] * 2.0 + q[2] * 1.0 + q[3] * 1.0;
    const double out = module->Discharge(0, 3) * 4.0;
    const double after = module->StoredWater();
    EXPECT_NEAR(in - out - (after - before), 0.0, 1e-9 * std::max(in, 1.0)) << step;
    before = after;
  }
}

// A storm on subbasin 1 and a dry spell until the channel is empty. The
// delays change with the discharge, and where the channel is shallow the
// flood plains (with a slower storage than the main channel) fill and drain:
// what left the outlet is what the subbasins gave, and every step closes
// with the water held in the channels.
// Channels that a storm crosses, in SteepChannel's shape.
struct storm_case {
  const char* name;
  int K;
  double length;  // m
  double depth;   // bank-full depth, m
  double k_main, k_flood;  // h
  bool reservoir = false;  // one at the outlet
};

TEST_F(RoutingModel, ChannelsCloseTheirBalanceWhenDelaysAndFloodSharesChange) {
  const storm_case cases[] = {
      {"K 1, 30 km", 1, 30000, 100, 2, 2},       {"K 2, 30 km", 2, 30000, 100, 2, 2},
      {"K 4, 5 km", 4, 5000, 100, 2, 2},         {"K 12, 5 km", 12, 5000, 100, 2, 2},
      {"K 1, 30 km, flood", 1, 30000, 0.15, 1, 10}, {"K 2, 30 km, flood", 2, 30000, 0.15, 1, 10},
      {"K 4, 5 km, flood", 4, 5000, 0.15, 1, 10},   {"K 12, 5 km, flood", 12, 5000, 0.15, 1, 10},
  };
  const double storm[] = {0.2, 1, 3, 6, 4, 2, 1, 0.5, 0.2};  // mm per hour on subbasin 1
  for (const storm_case& c : cases) {
    SCOPED_TRACE(c.name);
    routing_header h;
    h.table = "1 1000 10 " + std::to_string(c.K);
    const std::string d = "TG 3 (AE = 4.0, AF = 1.0)\nOL 1" +
                          SteepChannel(c.k_main, c.k_flood, c.depth, c.length, 2.0) + "\nOL 2" +
                          SteepChannel(c.k_main, c.k_flood, c.depth, c.length, 1.0) + "\n";
    for (int i = 1; i <= 3; ++i) SetRunoff(i, 0.0);
    ASSERT_EQ(MakeAndWire(RoutingSection(h, d)), 0) << Log();
    // The storm crosses rows of other delays (and flood shares).
    const wqtab& tab = module->Description(1).Channels()[1].tab;
    const int peak_row = TableRowOfDischarge(tab, 6.0);
    ASSERT_NE(tab.delta[static_cast<std::size_t>(peak_row)], tab.delta[1]);
    if (c.depth < 1) {
      ASSERT_GT(tab.flood_share[static_cast<std::size_t>(peak_row)], 0.1);
    }
    double given = 0, left = 0, before = module->StoredWater(), worst_step = 0;
    ASSERT_EQ(before, 0.0);
    for (int step = 1; step <= 700; ++step) {
      const double q = step >= 4 && step < 4 + 9 ? storm[step - 4] : 0.0;
      SetRunoff(1, q);
      Step({(step - 1) % 24 + 1, 1 + (step - 1) / 24, 1, 2001});
      const double in = q * 2.0;
      const double out = module->Discharge(0, 3) * 4.0;
      const double after = module->StoredWater();
      given += in;
      left += out;
      worst_step = std::max(worst_step, std::fabs(in - out - (after - before)));
      before = after;
    }
    EXPECT_LE(worst_step, 1e-9 * given);
    // Empty again: all that was given has left.
    EXPECT_LT(module->StoredWater(), 1e-12 * given);
    EXPECT_NEAR(left, given, 1e-9 * given);
    Release();
  }
}

// One conservative tracer ("cl_") with a concentration table per step.
void OneStableTracer(routing_basin& b) {
  b.SetTracers(1);
  std::strcpy(b.tracers[1].id, "cl_");
  b.tracers[1].statext = "tab";
  b.tracers[1].statcode = 2001;
}

// A storm on subbasin 1 carries a tracer pulse (concentration 5 in two of
// its hours, none before or after); subbasin 2 gets half the storm without
// tracer. Through channels of 1, 4 and 24 sub-intervals, short and long,
// with and without flood plains, the delays changing with the discharge,
// and through a reservoir at the outlet: in every step the tracer put in
// equals what left the outlet plus the change of what the channels'
// translation lines and storages and the reservoir hold, and at the end
// all of it has left.
TEST_F(RoutingModel, ChannelsCarryATracerPulseWithTheirWater) {
  const storm_case cases[] = {
      {"K 1, 2 km", 1, 2000, 100, 1, 1, false},
      {"K 1, 30 km, flood", 1, 30000, 0.15, 1, 10, false},
      {"K 4, 20 km", 4, 20000, 100, 2, 2, false},
      {"K 4, 20 km, flood", 4, 20000, 0.15, 1, 10, false},
      {"K 24, 20 km", 24, 20000, 100, 2, 2, false},
      {"K 24, 60 km, flood", 24, 60000, 0.15, 1, 10, false},
      {"K 4, 20 km, flood, reservoir", 4, 20000, 0.15, 1, 10, true},
  };
  const double storm[] = {0.2, 1, 3, 6, 4, 2, 1, 0.5, 0.2};  // mm per hour on subbasin 1
  OneStableTracer(*this);
  for (const storm_case& c : cases) {
    SCOPED_TRACE(c.name);
    routing_header h;
    h.table = "1 1000 10 " + std::to_string(c.K);
    std::string d = "TG 3 (AE = 4.0, AF = 1.0)\nOL 1" +
                    SteepChannel(c.k_main, c.k_flood, c.depth, c.length, 2.0) + "\nOL 2" +
                    SteepChannel(c.k_main, c.k_flood, c.depth, c.length, 1.0) + "\n";
    std::string rules;
    if (c.reservoir) {
      // Releases 1e-5 of its volume per second.
      d += "SP 1 (file = sp1.txt V0 = 1e4 C0 = 0 0 0 0 0 0 0 0 0)\n";
      rules = "[abstraction_rule_reservoir_1]\n2 1\n0 0\n1e6 10\n\n";
    }
    for (int i = 1; i <= 3; ++i) SetRunoff(i, 0.0);
    qg_store[1][1] = 0;
    ASSERT_EQ(MakeAndWire(RoutingSection(h, d) + rules), 0) << Log();
    // The storm crosses rows of other delays (the 2 km channel has none at
    // any discharge) and flood shares.
    const wqtab& tab = module->Description(1).Channels()[1].tab;
    const int peak_row = TableRowOfDischarge(tab, 6.0);
    if (c.length > 2000) {
      ASSERT_NE(tab.delta[static_cast<std::size_t>(peak_row)], tab.delta[1]);
    }
    if (c.depth < 1) {
      ASSERT_GT(tab.flood_share[static_cast<std::size_t>(peak_row)], 0.1);
    }
    // Masses in m³ times concentration. The outlet's water enters the
    // reservoir through MmToM3s, whose 16.6666667 counts 2e-9 more m³ per
    // mm and km² than the 1000 of its release back to mm: the water above
    // the reservoir is measured in its m³.
    const double m3 = c.reservoir ? MmToM3s(1.0, 1.0, 60) * 3600 : 1000.0;
    const auto stored = [&] {
      double mass = module->StoredTracer(1) * m3;
      if (c.reservoir) {
        const SP_class& sp = module->Description(1).Reservoirs()[1];
        mass += sp.state[0] * sp.state[1];
      }
      return mass;
    };
    double given = 0, left = 0, before = stored(), worst_step = 0;
    ASSERT_EQ(before, 0.0);
    for (int step = 1; step <= 700; ++step) {
      const double q = step >= 4 && step < 4 + 9 ? storm[step - 4] : 0.0;
      const double conc = step == 6 || step == 7 ? 5.0 : 0.0;
      SetRunoff(1, q);
      SetRunoff(2, q / 2);
      qg_store[1][1] = conc;
      Step({(step - 1) % 24 + 1, 1 + (step - 1) / 24, 1, 2001});
      const double in = q * conc * 2.0 * m3;
      const double out = module->Discharge(0, 3) * module->Discharge(1, 3) * 4.0 * 1000;
      const double after = stored();
      given += in;
      left += out;
      worst_step = std::max(worst_step, std::fabs(in - out - (after - before)));
      before = after;
    }
    ASSERT_GT(given, 0.0);
    EXPECT_LE(worst_step, 1e-9 * given);
    EXPECT_NEAR(left + before, given, 1e-9 * given);
    // The pulse has passed: what is still held is a trace.
    EXPECT_LT(before, 1e-6 * given);
    EXPECT_NEAR(left, given, 1e-6 * given);
    Release();
  }
}

// A constant inflow of 2 m³/s raises the outlet by 2 m³/s.
TEST_F(RoutingModel, ConstantInflowAddsItsDischarge) {
  const std::string without = TwoTributaries(1, 1000);
  const std::string with =
      "TG 3 (AE = 4.0, AF = 1.0)\nOL 1" + Channel(1, 1000, 2.0) + "\nOL 2" +
      Channel(1, 1000, 1.0) + "\nZL 1 (mode = constant 2.0" + Channel(1, 1000, 10.0).replace(1, 1, ",") +
      "\n";
  for (int i = 1; i <= 3; ++i) SetRunoff(i, 0.3 * i);
  double outlet[2];
  int run = 0;
  for (const std::string& d : {without, with}) {
    ASSERT_EQ(MakeAndWire(RoutingSection({}, d, 1)), 0) << Log();
    for (int step = 1; step <= 48; ++step) Step({step % 24 + 1, 1 + step / 24, 1, 2001});
    outlet[run++] = MmToM3s(module->Discharge(0, 3), 4.0, 60);
    Release();
  }
  // (m³/s to mm and back differ by 2e-9 relative: 16.6666667 is not 1/0.06)
  EXPECT_NEAR(outlet[1] - outlet[0], 2.000, 1e-8);
}

TEST_F(RoutingModel, InitialPassesCoverTheSlowestChannel) {
  // A slowest channel of 30.5 h at its lowest discharge: 30 passes at 60
  // min, 2 at a day.
  for (int i = 1; i <= 3; ++i) SetRunoff(i, 1.0);
  const std::string d = TwoTributaries(1, 1000);
  ASSERT_EQ(MakeAndWire(RoutingSection({}, d)), 0);
  const auto& channels = module->Description(1).Channels();
  const double t1 = std::max(channels[1].tab.t[1], channels[2].tab.t[1]);
  Release();
  // Travel times grow with the length.
  const double length = 1000 * 30.5 / t1;
  ASSERT_EQ(MakeAndWire(RoutingSection({}, TwoTributaries(1, length))), 0) << Log();
  EXPECT_EQ(module->InitialPasses(), 30);
  EXPECT_FALSE(cap.Find(kDebug, "routing the initialization discharges (30 times)").empty());
  Release();
  routing_header daily;
  daily.dt = 1440;
  ASSERT_EQ(MakeAndWire(RoutingSection(daily, TwoTributaries(1, length))), 0) << Log();
  EXPECT_EQ(module->InitialPasses(), 2);
  // After the passes a constant runoff leaves as it came.
  Step({24, 1, 1, 2001});
  EXPECT_NEAR(module->Discharge(0, 3), 1.0, 1e-9);
}

TEST_F(RoutingModel, WarnsAboutADescriptionBeforeItsUpstreamOne) {
  const std::string d = "TG 3 (AE = 4.0, AF = 1.0) OL 2" + Channel(1, 1000, 3.0) +
                        "\nTG 2 (AE = 3.0, AF = 1.0) OL 1" + Channel(1, 1000, 2.0) + "\n";
  ASSERT_EQ(MakeAndWire(RoutingSection({}, d)), 0) << Log();
  const auto w = cap.Find(kWarning, "routing description 1 (TG 3) takes subbasin 2");
  ASSERT_EQ(w.size(), 1u) << Log();
  EXPECT_NE(w[0].text.find("routing description 2 (TG 2)"), std::string::npos);
}

// A subbasin that is neither an outlet nor a tributary (its OL line
// deleted) routes nowhere: the run goes on, and says so once.
TEST_F(RoutingModel, SubbasinOfNoDescriptionIsReported) {
  const char* warning = "of the zone grid are neither the TG subbasin of a routing description";
  ASSERT_EQ(MakeAndWire(RoutingSection({}, TwoTributaries())), 0) << Log();
  EXPECT_TRUE(cap.Find(kWarning, warning).empty()) << Log();
  Release();
  ASSERT_EQ(MakeAndWire(RoutingSection({}, "TG 3 (AE = 4.0, AF = 1.0)\nOL 2" +
                                               Channel(1, 1000, 1.0) + "\n")),
            0);
  const auto w = cap.Find(kWarning, warning);
  ASSERT_EQ(w.size(), 1u) << Log();
  EXPECT_NE(w[0].text.find("subbasin(s) 1 of"), std::string::npos) << w[0].text;
}

TEST_F(RoutingModel, SumtribCombinesItsSubbasinsByArea) {
  // Subbasins 1 (2 km²) and 2 (1 km²) with 3 and 6 mm: 4 mm over 3 km².
  const std::string d = "TG 3 (AE = 4.0, AF = 1.0) SUMTRIB 1&2" + Channel(0.01, 1, 3.0) + "\n";
  ASSERT_EQ(MakeAndWire(RoutingSection({}, d)), 0) << Log();
  EXPECT_FALSE(cap.Find(kDebug, " - flowing into another at the start : 2").empty());
  SetRunoff(1, 3);
  SetRunoff(2, 6);
  SetRunoff(3, 1);
  Step({1, 1, 1, 2001});
  EXPECT_NEAR(module->Discharge(0, 3) * 4.0, 3 * 2.0 + 6 * 1.0 + 1 * 1.0, 1e-12);
}

// The river-flow records: filled at binding and after every step; the soil
// model's river water of a step is taken from the channel's input in the
// next one. The record converts over the area of the subbasin's runoff, also
// where the channel's own area differs from it: the channel loses the
// volume the soil received.
TEST_F(RoutingModel, RiverWaterTakenLeavesTheChannelInTheNextStep) {
  for (double channel_area : {2.0, 5.0}) {
    SCOPED_TRACE(channel_area);
    std::vector<riverflow_table> records(4);
    const std::string d = "TG 3 (AE = 4.0, AF = 1.0)\nOL 1" + Channel(0.01, 1, channel_area) +
                          "\nOL 2" + Channel(0.01, 1, 1.0) + "\n";
    ASSERT_EQ(Make(RoutingSection({}, d)), 0) << Log();
    module->SetDischargeArrays(qg.data());
    module->InitRouting();
    module->SetRiverflowTable(records.data());
    module->SetInitialised(1);
    for (int i = 1; i <= 3; ++i) SetRunoff(i, 5.0);
    Step({1, 1, 1, 2001});
    EXPECT_EQ(records[1].description, 1);
    EXPECT_EQ(records[2].channel, 2);
    EXPECT_EQ(records[1].area, 2.0);  // subbasin 1's own area
    EXPECT_EQ(records[3].description, 0);  // the outlet drains through no channel
    EXPECT_EQ(records[1].flow_mm[0], 5.0);
    // 5 mm per hour over 2 km²
    EXPECT_NEAR(records[1].flowm3s, 5.0 * 2.0 / 3.6, 1e-7);
    EXPECT_GT(records[1].speed, 0.0);
    records[1].river_taken = 2.0;  // m³/s: 7200 m³ in the hour, 3.6 mm over 2 km²
    Step({2, 1, 1, 2001});
    EXPECT_NEAR(module->Discharge(0, 3) * 4.0, 5.0 * 2.0 - 7.2 + 5.0 + 5.0, 1e-9);
    EXPECT_EQ(records[1].river_taken, 0.0);
    Release();
  }
}

// ---------------------------------------------------------------------------
// Observed discharge

// An observed discharge file that ends before the model end leaves the
// last steps out of every fit: one WARNING names its last record; a file
// that reaches the end gets none.
TEST_F(RoutingModel, ObservedFileEndingBeforeTheRunIsNamedOnce) {
  std::ofstream obs("qshort.txt");
  obs << "YYYY MM DD HH a\n";
  for (int h = 1; h <= 30; ++h) obs << "2001 1 " << 1 + (h - 1) / 24 << " " << (h - 1) % 24 + 1 << " 1\n";
  obs.close();
  routing_header h;
  h.observed = "qshort.txt";
  h.descriptors = "1\n3 1";
  const char* warning = "observed discharge file qshort.txt ends with the record of 2001 1 2 6 "
                        "(line 31), before the model end 2.1.2001, 7 h: the steps after it are "
                        "not compared";
  for (const model_date end : {model_date{6, 2, 1, 2001}, model_date{7, 2, 1, 2001}}) {
    values.end = end;
    ASSERT_EQ(MakeAndWire(RoutingSection(h, TwoTributaries(0.01, 1))), 0) << Log();
    EXPECT_EQ(cap.Find(kWarning, "ends with the record of").size(), end.hour == 7 ? 1u : 0u)
        << Log();
    if (end.hour == 7) {
      EXPECT_EQ(cap.Find(kWarning, warning).size(), 1u) << Log();
    }
    Release();
  }
}

// Records written right-aligned before the first record at a line's start
// are header lines, as the format has it: the start record among them is
// lost, and the WARNING says why.
TEST_F(RoutingModel, ObservedRecordsIndentedBeforeTheFirstAreNamed) {
  std::ofstream obs("qright.txt");
  obs << "YYYY MM DD HH a\n";
  for (int h = 1; h <= 30; ++h)
    obs << (h <= 2 ? " " : "") << "2001 1 " << 1 + (h - 1) / 24 << " " << (h - 1) % 24 + 1
        << " 1\n";
  obs.close();
  routing_header h;
  h.observed = "qright.txt";
  h.descriptors = "1\n3 1";
  values.end = model_date{6, 2, 1, 2001};
  ASSERT_EQ(MakeAndWire(RoutingSection(h, TwoTributaries(0.01, 1))), 0) << Log();
  EXPECT_EQ(cap.Find(kWarning, "observed discharge file qright.txt, line 2: \" 2001 1 1 1 1\" and "
                               "1 further line(s) begin with a blank before their digits, which "
                               "makes them header lines, not records")
                .size(),
            1u)
      << Log();
}

TEST_F(RoutingModel, ObservedWindowAndFitSums) {
  // Subbasin 3 gauged in column 2; hourly values 1, 2, 3, ... from the
  // start; a record of -1 is missing.
  std::ofstream obs("qobs.txt");
  obs << "YYYY MM DD HH a b\n";
  for (int h = 1; h <= 30; ++h)
    obs << "2001 1 " << 1 + (h - 1) / 24 << " " << (h - 1) % 24 + 1 << " 0 " << (h == 3 ? -1 : h)
        << "\n";
  obs.close();
  routing_header h;
  h.observed = "qobs.txt";
  h.descriptors = "2\n3 2\n1 5";  // column 5 does not exist: not gauged
  h.r_offset = 1;
  for (int i = 1; i <= 3; ++i) SetRunoff(i, 2.0);
  ASSERT_EQ(MakeAndWire(RoutingSection(h, TwoTributaries(0.01, 1))), 0) << Log();
  EXPECT_FALSE(cap.Find(kWarning, "subbasin 1 is given column 5 of qobs.txt, which has 2 value "
                                  "column(s): the subbasin is not compared")
                   .empty())
      << Log();
  for (int step = 1; step <= 5; ++step) Step({step, 1, 1, 2001});
  // The simulated outlet is 2 mm each step; the first comparison step is
  // left out (offset 1): steps 2..5 pair with observations 2, (3 missing),
  // 4, 5 at shift 0.
  const fit_sums& s0 = module->LinearSums(0, 3);
  EXPECT_EQ(s0.pairs, 3);
  EXPECT_DOUBLE_EQ(s0.observed_sum, 2 + 4 + 5);
  EXPECT_DOUBLE_EQ(s0.difference_sum, (2 - 2) + (2 - 4) + (2 - 5));
  EXPECT_DOUBLE_EQ(s0.difference_squares, 0 + 4 + 9);
  // Shift +1 pairs with the next hour's observation (3 missing at step 2).
  EXPECT_EQ(module->LinearSums(1, 3).pairs, 3);
  EXPECT_DOUBLE_EQ(module->LinearSums(1, 3).observed_sum, 5 + 6 + 4);
  EXPECT_EQ(module->LinearSums(0, 1).pairs, 0);
  Release();
  // The goodness-of-fit block follows the routed lines.
  const std::string table = test::ReadFile("Qsim.stat");
  EXPECT_NE(table.find("----------------------"), std::string::npos) << table;
}

// The table's shift-0 fit, recomputed by the examples' comparison script
// from the routed values and the observations of the same hours alone.
TEST_F(RoutingModel, TableFitAgreesWithARecomputationFromTheSeries) {
  if (!test::HaveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
  std::ofstream obs("qobs.txt");
  obs << "title\nYYYY MM DD HH q\n";
  for (int s = 0; s < 200; ++s)
    obs << "2001 1 " << 1 + s / 24 << " " << s % 24 + 1 << " "
        << (s % 5 == 0 ? -9999.0 : 0.3 + 0.2 * std::sin(s / 7.0)) << "\n";
  obs.close();
  routing_header h;
  h.observed = "qobs.txt";
  h.descriptors = "1\n3 1";
  ASSERT_EQ(MakeAndWire(RoutingSection(h, TwoTributaries(1, 2000, 0.5), 1)), 0) << Log();
  for (int s = 0; s < 190; ++s) {
    for (int i = 1; i <= 3; ++i) SetRunoff(i, 0.3 + 0.25 * std::sin((s + i) / 6.0));
    Step({s % 24 + 1, 1 + s / 24, 1, 2001});
  }
  Release();
  const std::string script =
      std::filesystem::path(TAVRO_TEST_DATA).parent_path().parent_path() / "examples" /
      "compare_discharge.py";
  const test::process_result r =
      test::RunShell("python3 " + script + " Qsim.stat qobs.txt 3 --check");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("hours compared: 152;"), std::string::npos) << r.output;
}

// "none" is no file: the run goes on without comparison, and flow control 2
// without observed discharge says that it routes as flow control 1. Any
// other name must be a file (the table of bad input).
TEST_F(RoutingModel, NoObservedFileRunsWithoutComparison) {
  std::ofstream("none") << "2001 1 1 1 5\n";  // a file of that name is not read
  routing_header h;
  h.flow_control = 2;
  h.observed = "none";
  h.descriptors = "1\n1 1";
  for (int i = 1; i <= 3; ++i) SetRunoff(i, 1.0);
  ASSERT_EQ(MakeAndWire(RoutingSection(h, TwoTributaries(0.01, 1))), 0) << Log();
  EXPECT_FALSE(cap.Find(kInfo, "no observed discharge file (\"none\")").empty()) << Log();
  EXPECT_TRUE(cap.Find(kInfo, "error opening").empty()) << Log();
  EXPECT_EQ(cap.Find(kWarning, "the routing runs as with flow control 1").size(), 1u) << Log();
  Step({1, 1, 1, 2001});
  EXPECT_EQ(module->LinearSums(0, 1).pairs, 0);
  // Subbasin 1's channel carries its own runoff, not the file's 5 mm.
  EXPECT_NEAR(module->Discharge(0, 3), 1.0, 1e-12);
}

TEST_F(RoutingModel, ObservedValuesReplaceSimulatedInflow) {
  // Flow control 2: the gauged tributary's channel takes the observed 7
  // instead of its runoff of 1 mm, in the unit of the routed-discharge
  // table: mm per step, or m³/s of the water the slot carries (subbasin 1's
  // 2 km², or for subbasin 2, the outlet of an upstream description, the
  // 3 km² routed to it).
  const std::string upstream = "TG 2 (AE = 3.0, AF = 1.0)\nOL 1" + Channel(0.01, 1, 2.0) +
                               "\nTG 3 (AE = 4.0, AF = 1.0)\nOL 2" + Channel(0.01, 1, 3.0) +
                               "\n";
  struct observed_case {
    const char* name;
    int unit;
    std::string gauge;  // descriptor line
    std::string descriptions;
    double outlet;  // mm per hour at the outlet times 4 km²
  } cases[] = {
      {"mm, subbasin", 0, "1 1", TwoTributaries(0.01, 1), 7 * 2.0 + 1 * 1.0 + 1 * 1.0},
      {"m3/s, subbasin", 1, "1 1", TwoTributaries(0.01, 1), 7 * 3.6 + 1 * 1.0 + 1 * 1.0},
      {"m3/s, routed outlet", 1, "2 1", upstream, 7 * 3.6 + 1 * 1.0},
  };
  std::ofstream obs("qobs.txt");
  for (int h = 1; h <= 24; ++h) obs << "2001 1 1 " << h << " 7\n";
  obs.close();
  for (const observed_case& c : cases) {
    routing_header h;
    h.observed = "qobs.txt";
    h.flow_control = 2;
    h.descriptors = "1\n" + c.gauge;
    for (int i = 1; i <= 3; ++i) SetRunoff(i, 1.0);
    ASSERT_EQ(MakeAndWire(RoutingSection(h, c.descriptions, c.unit)), 0) << Log();
    Step({1, 1, 1, 2001});
    // (m³/s to mm: 0.06 dt / A)
    EXPECT_NEAR(module->Discharge(0, 3) * 4.0, c.outlet, 1e-12) << c.name;
    Release();
  }
}

// ---------------------------------------------------------------------------
// Storage section

// Whether the tanks of some channel storage hold different tracer
// concentrations (one tank for each sub-interval).
bool TanksHoldTheirOwnMixtures(const abflussmodellklasse& module) {
  for (int d = 1; d <= module.DescriptionCount(); ++d) {
    const auto& channels = module.Description(d).Channels();
    for (std::size_t l = 1; l < channels.size(); ++l) {
      const wqtab& tab = channels[l].tab;
      for (int j = 1; j <= tab.subchannels; ++j)
        for (int s = 0; s < 2; ++s)
          for (int k = 2; k <= tab.settings.sub_intervals; ++k)
            if (tab.StorageConc(j, s, k, 1) != tab.StorageConc(j, s, 1, 1)) return true;
    }
  }
  return false;
}

TEST_F(RoutingModel, RestartThroughTheStorageSectionIsExact) {
  // One sub-interval, and four with delays that change with the discharge
  // and flood plains that drain slower than the main channel.
  routing_header four;
  four.table = "1 1000 10 4";
  const std::string controls[] = {
      RoutingSection({}, TwoTributaries(3, 20000, 0.3)),
      RoutingSection(four, "TG 3 (AE = 4.0, AF = 1.0)\nOL 1" +
                               SteepChannel(1, 10, 0.15, 30000, 2.0) + "\nOL 2" +
                               SteepChannel(1, 10, 0.15, 5000, 1.0) + "\n")};
  // A tracer whose concentration changes from step to step, so that the
  // channels' storages hold mixtures.
  OneStableTracer(*this);
  const auto runoff = [](int step, int i) { return 0.2 * i + (step % 7 == 0 ? 5.0 : 0.0); };
  const auto conc = [](int step, int i) { return 1.0 + i + std::sin(step); };
  const auto set = [&](int step) {
    for (int i = 1; i <= 3; ++i) {
      SetRunoff(i, runoff(step, i));
      qg_store[1][static_cast<std::size_t>(i)] = conc(step, i);
    }
  };
  const auto run = [&](int first, int last) {
    for (int step = first; step <= last; ++step) {
      set(step);
      Step({(step - 1) % 24 + 1, 1 + (step - 1) / 24, 1, 2001});
    }
  };
  const auto save = [&](const char* name) {
    std::FILE* f = std::fopen(name, "w");
    module->WriteStorageSection(f);
    std::fclose(f);
  };
  for (const std::string& control : controls) {
    SCOPED_TRACE(control.substr(0, 160));
    // One run of 2N steps.
    set(0);
    ASSERT_EQ(MakeAndWire(control), 0) << Log();
    run(1, 40);
    save("whole.ftz");
    Release();
    const std::string whole = test::ReadFile("Qsim.stat");
    const std::string whole_tracer = test::ReadFile("cl_routi.tab");
    // N steps, the state saved, and N more from it.
    set(0);
    ASSERT_EQ(MakeAndWire(control), 0);
    run(1, 20);
    if (control == controls[1]) {
      ASSERT_TRUE(TanksHoldTheirOwnMixtures(*module));
    }
    save("state.ftz");
    Release();
    const std::string first = test::ReadFile("Qsim.stat");
    const std::string first_tracer = test::ReadFile("cl_routi.tab");
    // Starting from the stored state routes no initial passes.
    const std::size_t passes = cap.Find(kDebug, "routing the initialization discharges (").size();
    ASSERT_EQ(MakeAndWire(control, 1, "state.ftz"), 0) << Log();
    EXPECT_EQ(cap.Find(kDebug, "routing the initialization discharges (").size(), passes);
    run(21, 40);
    save("split.ftz");
    Release();
    const std::string second = test::ReadFile("Qsim.stat");
    const std::string second_tracer = test::ReadFile("cl_routi.tab");
    // The lines of the second half continue the first half's exactly, and
    // the channels end in the same state to the last digit.
    const auto lines = [](const std::string& text) {
      std::vector<std::string> v;
      std::istringstream in(text);
      for (std::string l; std::getline(in, l);)
        if (!l.empty() && std::isdigit(static_cast<unsigned char>(l.find_first_not_of(' ') == std::string::npos ? 'x' : l[l.find_first_not_of(' ')])) && l.find('\t') != std::string::npos)
          v.push_back(l);
      return v;
    };
    const auto w = lines(whole), a = lines(first), b = lines(second);
    ASSERT_EQ(w.size(), 40u) << whole;
    ASSERT_EQ(a.size() + b.size(), 40u);
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(w[i], a[i]);
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(w[20 + i], b[i]) << i;
    // So do the outlet's tracer concentrations.
    const auto tw = lines(whole_tracer), ta = lines(first_tracer), tb = lines(second_tracer);
    ASSERT_EQ(tw.size(), 40u) << whole_tracer;
    ASSERT_EQ(ta.size() + tb.size(), 40u);
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(tw[i], ta[i]) << i;
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(tw[20 + i], tb[i]) << i;
    EXPECT_NE(test::ReadFile("whole.ftz").find("[routing_channel_tracers]"), std::string::npos);
    EXPECT_EQ(test::ReadFile("whole.ftz"), test::ReadFile("split.ftz"));
    // The saved fill positions stand after the labels.
    EXPECT_NE(test::ReadFile("state.ftz").find("(wqtab[local tributary 1].qvzuq[subchannel 1]) "),
              std::string::npos);
  }
}

TEST_F(RoutingModel, StorageSectionOfOtherChannelsIsRefused) {
  const std::string control = RoutingSection({}, TwoTributaries(3, 20000, 0.3));
  ASSERT_EQ(MakeAndWire(control), 0);
  std::FILE* f = std::fopen("state.ftz", "w");
  module->WriteStorageSection(f);
  std::fclose(f);
  Release();
  // Two sub-intervals instead of one: the outflow label no longer fits.
  routing_header h;
  h.table = "1 1000 10 2";
  EXPECT_EQ(MakeAndWire(RoutingSection(h, TwoTributaries(3, 20000, 0.3)), 1, "state.ftz"),
            kErrStorageContent);
  EXPECT_FALSE(cap.Find(kFatal, "error reading").empty());
  Release();
  // A file written before fill positions were saved still reads.
  std::string text = test::ReadFile("state.ftz");
  for (std::size_t p = text.find("]) "); p != std::string::npos; p = text.find("]) ", p)) {
    const std::size_t e = text.find('\n', p);
    text.erase(p + 2, e - p - 2);
    p += 2;
  }
  test::WriteFile("old.ftz", text);
  EXPECT_EQ(MakeAndWire(control, 1, "old.ftz"), 0) << Log();
  Release();
  // A file that is not there ends the set-up; read flags 0, 2 and 4 read
  // nothing and keep the name for the run end.
  EXPECT_EQ(MakeAndWire(control, 1, "missing.ftz"), 64);
  EXPECT_FALSE(cap.Find(kFatal, "error opening storage content file").empty());
  for (int flag : {0, 2, 4}) {
    Release();
    EXPECT_EQ(MakeAndWire(control, flag, "missing.ftz"), 0) << flag;
    EXPECT_EQ(module->StorageFileName(), "missing.ftz");
  }
}

// Every value of the section is checked before the routing starts from it:
// a word that is no finite number, a flood-plain share outside 0..1, a
// filled length outside the channel's window or a code beyond an int ends
// the set-up with 71 (a "-inf" outflow once reached the channel step and
// crashed it), and the FATAL entry names the file, the section, the line
// and the word. (Water below 0, which withdrawals leave, has its own
// bounds: StoredValuesNoBasinHoldsAreRefusedNamingTheirBound.)
TEST_F(RoutingModel, StorageValuesTheStateCannotHoldAreRefused) {
  const std::string control = RoutingSection({}, TwoTributaries(3, 20000, 0.3));
  for (int i = 1; i <= 3; ++i) SetRunoff(i, 0.2 * i);
  ASSERT_EQ(MakeAndWire(control), 0) << Log();
  Step({1, 1, 1, 2001});
  std::FILE* f = std::fopen("state.ftz", "w");
  module->WriteStorageSection(f);
  std::fclose(f);
  Release();
  const std::string text = test::ReadFile("state.ftz");
  ASSERT_EQ(MakeAndWire(control, 1, "state.ftz"), 0) << Log();
  Release();

  std::vector<test::storage_mutation> cases;
  const auto add = [&](const std::vector<test::storage_mutation>& more) {
    cases.insert(cases.end(), more.begin(), more.end());
  };
  const long history = test::LineOf(text, "(tracer/flow index and tributary subbasin)") + 1;
  const long outflow = test::LineOf(text, ".Qaus[subchannel 1]");
  const long share = test::LineOf(text, ".qvzuq[subchannel 1]");
  ASSERT_GT(history, 1) << text;
  add(test::SpoilWord(text, history, 2, test::RefusedNumbers(false)));
  add(test::SpoilWord(text, outflow, 0, test::RefusedNumbers(false)));
  add(test::SpoilWord(text, share, 0, {"1.5", "-0.1", "nan"}));
  // The filled length behind the label: within the sub-channel's window.
  add(test::SpoilWord(text, share, 5, {"99999", "-1", "0x2", "1.5"}));
  add(test::SpoilWord(text, 2, 0, test::RefusedCounts()));  // the TG code
  cases.push_back(test::CutInside(text, history, 2));
  for (const test::storage_mutation& m : cases) {
    SCOPED_TRACE(m.name);
    test::WriteFile("state.ftz", m.text);
    EXPECT_EQ(MakeAndWire(control, 1, "state.ftz"), kErrStorageContent);
    EXPECT_TRUE(test::NamesThePlace(cap, directory + "state.ftz", "routing_model", m));
    Release();
  }
}

// A value no run leaves ends the set-up with 71, the FATAL entry naming the
// file, the section, the line, the value and the bound: water above 3600
// mm in an hour (1e6 l/s/km², more runoff than any rain gives; a Qaus of
// 1e12 once gave an outlet of 2.3e11 m³/s) or further below 0 than that
// (more than any withdrawal takes), a river-flow record's discharge beyond
// the same bound, a velocity above twice a free fall from 10 km,
// irrigation water beyond what a river carries to the subbasin, a
// reservoir's below 0, a concentration that is no number or beyond 1e30
// either way (masses formed from it overflow). The bounds themselves read.
// A concentration beyond the tracer table's 0..max_conc,
// river water offered to irrigation below 0, a velocity above the channel
// table's fastest: a run (of other tables) may leave them, so the restart
// takes them with a WARNING naming the first and its bound.
TEST_F(RoutingModel, StoredValuesNoBasinHoldsAreRefusedNamingTheirBound) {
  OneStableTracer(*this);
  tracers[1].max_conc = 100;
  const std::string control = RoutingSection({}, TwoTributaries(3, 20000, 0.3));
  for (int i = 1; i <= 3; ++i) {
    SetRunoff(i, 0.2 * i);
    qg_store[1][static_cast<std::size_t>(i)] = 2;
  }
  std::vector<riverflow_table> records(4);
  riverflow = records.data();
  ASSERT_EQ(MakeAndWire(control), 0) << Log();
  Step({1, 1, 1, 2001});
  SaveState("state.ftz");
  Release();
  const std::string text = test::ReadFile("state.ftz");
  const auto restart = [&] { return MakeAndWire(control, 1, "state.ftz"); };
  ASSERT_EQ(restart(), 0) << Log();
  Release();

  struct bound_case {
    std::string fragment;  // of the line
    int word;
    std::vector<std::string> values;
    std::string why;  // what the FATAL entry says after the value
  };
  const std::string no_rain = "lies above 3600 mm per step (1e+06 l/s/km2): no rain ever measured";
  const bound_case cases[] = {
      {"0 1 (tracer/flow index", 0, {"1e12", "1e300", "3600.000001"}, no_rain},  // + 1 line
      {"0 1 (tracer/flow index", 0, {"-3600.000001", "-1e12"},
       "lies below -3600 mm per step: no withdrawal takes more than the soil's river "
       "infiltration can"},
      {".Qaus[subchannel 1]", 0, {"1e12", "1e300"}, no_rain},
      {"1 1 (tracer/flow index", 0, {"inf", "nan"}, ""},  // + 1 line
      {"(riverflow_table[1].flow_mm", 0, {"1e12"}, no_rain},
      // 3600 mm per step over the 2 km² the record's runoff is given over.
      {"(riverflow_table[1].flowm3s", 0, {"1e12"},
       " m3/s over 2 km2, 3600 mm per step (1e+06 l/s/km2)"},
      {"(riverflow_table[1].flowm3s", 1, {"886.5", "1e4"},
       "lies above " + RoundTripText(2 * FreeFallSpeed(kHighestRelief)) +
           " m/s, twice the speed of water falling freely from 10000 m: no river flows so fast"},
      {"(maxirrig 0)", 1, {"1e300"}, "mm per step over subbasin 2's 1 km2 ("},
      {"(maxirrigFromReservoirs 0)", 1, {"-1"}, "lies below 0"},
      // Beyond 1e30 either way: no run's concentration.
      {"1 1 (tracer/flow index", 0, {"1e300", "1e31"}, "lies above 1e+30, more than the molecules"},
      {"1 1 (tracer/flow index", 0, {"-1e300"}, "lies below -1e+30: no concentration of any run"},
      {"(riverflow_table[1].flow_mm", 1, {"1e200"}, "lies above 1e+30"},
      {"(TG 3, channel 1, sub-channel 1", 0, {"-1e35"}, "lies below -1e+30"},
      {"(maxirrig 1)", 0, {"1e300"}, "lies above 1e+30"},
  };
  for (const bound_case& c : cases) {
    long line = test::LineOf(text, c.fragment);
    ASSERT_GT(line, 0) << c.fragment << "\n" << text;
    if (c.fragment.find("(tracer/flow index") != std::string::npos) ++line;
    const std::string section = c.fragment[0] == '(' && c.fragment.find("TG") != std::string::npos
                                    ? "routing_channel_tracers"
                                : c.fragment.find("maxirrig") != std::string::npos
                                    ? "routing_irrigation"
                                    : "routing_model";
    for (const test::storage_mutation& m : test::SpoilWord(text, line, c.word, c.values)) {
      SCOPED_TRACE(m.name);
      test::WriteFile("state.ftz", m.text);
      EXPECT_EQ(restart(), kErrStorageContent);
      EXPECT_TRUE(test::NamesThePlace(cap, directory + "state.ftz", section, m));
      const std::vector<test::diag_entry> refused = cap.Find(kFatal, "\"" + m.value + "\" ");
      EXPECT_TRUE(std::any_of(refused.begin(), refused.end(), [&](const test::diag_entry& e) {
        return e.text.find(EscapeXmlText(c.why)) != std::string::npos;
      })) << c.why << "\n" << Log();
      Release();
    }
  }
  // The bounds themselves are states a run may leave.
  for (const auto& [fragment, value] : {std::pair<std::string, std::string>{"0 1 (tracer", "3600"},
                                        {"0 1 (tracer", "-3600"}}) {
    const long line = test::LineOf(text, fragment) + 1;
    test::WriteFile("state.ftz", test::SpoilWord(text, line, 0, {value}).front().text);
    EXPECT_EQ(restart(), 0) << value << "\n" << Log();
    Release();
  }
  // Beyond this run's own tables and settings: taken, with one WARNING
  // naming the value and the bound.
  const std::string conc = "lies above 100, the largest concentration of tracer 1 in the tracer "
                           "table";
  const bound_case warned[] = {
      {"1 1 (tracer/flow index", 0, {"1000.5", "1e29"}, conc},  // + 1 line
      {"1 1 (tracer/flow index", 0, {"-5"}, "lies below 0, the least concentration of tracer 1"},
      {"(riverflow_table[1].flow_mm", 1, {"1e5"}, conc},
      {"(riverflow_table[1].flowm3s", 1, {"885"}, " m/s, the largest velocity of the channel's table"},
      {"(TG 3, channel 1, sub-channel 1", 1, {"2e3"}, conc},
      {"(maxirrig 0)", 1, {"-1"}, "lies below 0"},
      {"(maxirrig 1)", 0, {"1e20"}, conc},
  };
  for (const bound_case& c : warned) {
    long line = test::LineOf(text, c.fragment);
    if (c.fragment.find("(tracer/flow index") != std::string::npos) ++line;
    for (const test::storage_mutation& m : test::SpoilWord(text, line, c.word, c.values)) {
      SCOPED_TRACE(m.name);
      test::WriteFile("state.ftz", m.text);
      ASSERT_EQ(restart(), 0) << Log();
      const std::vector<test::diag_entry> said =
          cap.Find(kWarning, "line " + std::to_string(line) + ": ");
      EXPECT_TRUE(std::any_of(said.begin(), said.end(), [&](const test::diag_entry& e) {
        return e.text.find(EscapeXmlText("\"" + m.value + "\" ")) != std::string::npos &&
               e.text.find(EscapeXmlText(c.why)) != std::string::npos;
      })) << c.why << "\n" << Log();
      Release();
    }
  }
  test::WriteFile("state.ftz", text);
}

// A flood leaves the channels above their tables' largest discharge: the
// restart goes on from that state exactly as the unbroken run does, with
// one WARNING that names the first such value, its line and the table's
// bound, and counts the others. Runoff beyond what any rain gives (an input
// beyond every bound of the run) leaves a state the restart refuses: the
// run says so when it writes it.
TEST_F(RoutingModel, RestartFromAFloodAboveTheTablesGoesOnExactly) {
  const std::string control = RoutingSection({}, TwoTributaries(3, 20000, 0.3));
  // 40 mm an hour on every subbasin for four hours: eleven times the
  // tables' 3.6 mm per step (1000 l/s/km²).
  const auto runoff = [](int step, int i) { return step >= 5 && step <= 8 ? 40.0 : 0.2 * i; };
  const auto run = [&](int first, int last) {
    for (int step = first; step <= last; ++step) {
      for (int i = 1; i <= 3; ++i) SetRunoff(i, runoff(step, i));
      Step({step, 1, 1, 2001});
    }
  };
  const auto data_lines = [](const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
      if (l.rfind("2001\t", 0) == 0) v.push_back(l);
    return v;
  };
  for (int i = 1; i <= 3; ++i) SetRunoff(i, runoff(0, i));
  ASSERT_EQ(MakeAndWire(control), 0) << Log();
  run(1, 20);
  SaveState("whole.ftz");
  Release();
  const std::vector<std::string> whole = data_lines(test::ReadFile("Qsim.stat"));
  ASSERT_EQ(whole.size(), 20u);

  for (int i = 1; i <= 3; ++i) SetRunoff(i, runoff(0, i));
  ASSERT_EQ(MakeAndWire(control), 0);
  run(1, 8);
  SaveState("state.ftz");
  Release();
  const std::vector<std::string> first = data_lines(test::ReadFile("Qsim.stat"));
  const std::string above = "lies above 3.6 mm per step (1000 l/s/km2), the largest discharge of "
                            "the channel tables, and so do ";
  ASSERT_TRUE(cap.Find(kWarning, above).empty());
  ASSERT_EQ(MakeAndWire(control, 1, "state.ftz"), 0) << Log();
  const std::vector<test::diag_entry> warned = cap.Find(kWarning, above);
  ASSERT_EQ(warned.size(), 1u) << Log();
  // It names a history value of subbasin 1 above the table, at its line.
  std::smatch named;
  const std::string entry = warned[0].text;
  ASSERT_TRUE(std::regex_search(entry, named,
                                std::regex(R"(section \[routing_model\], line (\d+): an )"
                                           R"(input-history value of tracer 0 and input 1 &quot;)"
                                           R"(([^&]+)&quot;)")))
      << entry;
  EXPECT_GT(std::stod(named[2].str()), 3.6);
  std::istringstream lines(test::ReadFile("state.ftz"));
  std::string line;
  for (long n = std::stol(named[1].str()); n > 0; --n) std::getline(lines, line);
  EXPECT_NE((" " + line + " ").find(" " + named[2].str() + " "), std::string::npos) << line;
  EXPECT_NE(warned[0].text.find("more values of the routing description of subbasin 3: the run "
                                "goes on from them"),
            std::string::npos)
      << warned[0].text;
  run(9, 20);
  SaveState("split.ftz");
  Release();
  const std::vector<std::string> second = data_lines(test::ReadFile("Qsim.stat"));
  ASSERT_EQ(first.size() + second.size(), whole.size());
  for (std::size_t i = 0; i < second.size(); ++i) EXPECT_EQ(second[i], whole[first.size() + i]);
  EXPECT_EQ(test::ReadFile("whole.ftz"), test::ReadFile("split.ftz"));
  EXPECT_TRUE(cap.Find(kWarning, "ends the run in a state that a run starting from").empty());

  // A river from beyond the basin: an inflow of 2000 m3/s into a channel of
  // 0.1 km2 carries 72000 mm per step, more than any rain gives, but less
  // than 1e6 m3/s, which no river exceeds: its restart goes on.
  const std::string river = RoutingSection({}, RiverFromBeyond());
  ASSERT_EQ(MakeAndWire(river), 0) << Log();
  Step({1, 1, 1, 2001});
  SaveState("river.ftz");
  Release();
  ASSERT_EQ(MakeAndWire(river, 1, "river.ftz"), 0) << Log();
  EXPECT_EQ(cap.Find(kWarning, "an input-history value of tracer 0 and input 4 \"72000").size(),
            1u)
      << Log();
  Release();

  // 5000 mm in an hour: more than any rain gives.
  for (int i = 1; i <= 3; ++i) SetRunoff(i, 5000);
  ASSERT_EQ(MakeAndWire(control), 0);
  Step({1, 1, 1, 2001});
  SaveState("state.ftz");
  const std::vector<test::diag_entry> refusable =
      cap.Find(kWarning, "the routing description of subbasin 3 ends the run in a state that a "
                         "run starting from this storage content file refuses: the input "
                         "history of tracer 0 and input 1 holds ");
  ASSERT_EQ(refusable.size(), 1u) << Log();
  EXPECT_NE(refusable[0].text.find(", above 3600 mm per step (1e+06 l/s/km2)"), std::string::npos)
      << refusable[0].text;
  Release();
  EXPECT_EQ(MakeAndWire(control, 1, "state.ftz"), kErrStorageContent);
}

// Above its table's qmax a channel routes every discharge by the table's top
// row. A run whose flows rose there says so once, at its end, per channel:
// 40 mm an hour from subbasin 1 (2 km2) are 22.22 m3/s, 11111 l/s/km2,
// against the 2 m3/s of 1000 l/s/km2 that its table ends at; subbasin 2
// stays within its table. An inflow of 2000 m3/s into a channel of 0.1 km2
// (2e7 l/s/km2) is more than any qmax holds.
TEST_F(RoutingModel, DischargesAboveTheTablesAreWarnedAboutOnceAtTheRunsEnd) {
  SetRunoff(1, 40);
  SetRunoff(2, 0.5);
  SetRunoff(3, 0.5);
  ASSERT_EQ(MakeAndWire(RoutingSection({}, TwoTributaries(3, 20000, 0.3))), 0) << Log();
  for (int step = 1; step <= 6; ++step) Step({step, 1, 1, 2001});
  const std::string above = "above the largest discharge of its water level-discharge table";
  EXPECT_TRUE(cap.Find(kWarning, above).empty()) << Log();
  Release();
  const std::vector<test::diag_entry> warned = cap.Find(kWarning, above);
  ASSERT_EQ(warned.size(), 1u) << Log();
  EXPECT_NE(warned[0].text.find(
                "routing description 1 (TG 3), channel OL 1: the run routed up to 22.22 m3/s "
                "(11111 l/s/km2 over its 2 km2) through it, above the largest discharge of its "
                "water level-discharge table, 2 m3/s (qmax 1000 l/s/km2): every discharge above "
                "that took the top row of the table (travel time, delay, flood-plain share)"),
            std::string::npos)
      << warned[0].text;
  EXPECT_NE(warned[0].text.find("raise qmax of [routing_model] to 11200 l/s/km2"),
            std::string::npos)
      << warned[0].text;

  SetRunoff(1, 0.5);
  const std::string river = RoutingSection({}, RiverFromBeyond());
  ASSERT_EQ(MakeAndWire(river), 0) << Log();
  Step({1, 1, 1, 2001});
  Release();
  const std::vector<test::diag_entry> inflow = cap.Find(kWarning, "channel ZL 1: ");
  ASSERT_EQ(inflow.size(), 1u) << Log();
  EXPECT_NE(inflow[0].text.find("routed up to 2000 m3/s (20000000 l/s/km2 over its 0.1 km2)"),
            std::string::npos)
      << inflow[0].text;
  EXPECT_NE(inflow[0].text.find("qmax of [routing_model] cannot hold it (at most 1e+06 "
                                "l/s/km2)"),
            std::string::npos)
      << inflow[0].text;
  EXPECT_EQ(cap.Find(kWarning, above).size(), 2u) << Log();
}

// The tracers of the channels' storages travel in their own section, each
// storage as its four tanks, one for each sub-interval. A line of one value
// per storage (written while a storage was one tank) gives it to all four
// tanks, without a WARNING: nothing it held is lost. A file without the
// section (an older version) starts them, with one WARNING, at the
// concentrations of the water entering the channels; a value that is no
// concentration, a line short of its values, another tracer count or
// another channel layout ends the set-up with 71 naming file, section,
// line and word.
TEST_F(RoutingModel, StorageSectionCarriesTheChannelStorageTracers) {
  OneStableTracer(*this);
  routing_header four;
  four.table = "1 1000 10 4";
  const std::string control = RoutingSection(
      four, "TG 3 (AE = 4.0, AF = 1.0)\nOL 1" + SteepChannel(1, 10, 0.15, 30000, 2.0) +
                "\nOL 2" + SteepChannel(1, 10, 0.15, 5000, 1.0) + "\n");
  // Runoff that changes the delays, so that each sub-interval's tanks hold
  // their own mixtures.
  for (int i = 1; i <= 3; ++i) SetRunoff(i, 0.05 * i);
  ASSERT_EQ(MakeAndWire(control), 0) << Log();
  for (int step = 1; step <= 12; ++step) {
    SetRunoff(1, step % 5 == 0 ? 0.6 : 0.05);
    for (int i = 1; i <= 3; ++i) qg_store[1][static_cast<std::size_t>(i)] = step + i;
    Step({step, 1, 1, 2001});
  }
  const auto concentrations = [&] {
    std::vector<double> v;
    const auto& channels = module->Description(1).Channels();
    for (std::size_t l = 1; l < channels.size(); ++l)
      for (int j = 1; j <= channels[l].tab.subchannels; ++j)
        for (int s = 0; s < 2; ++s)
          for (int k = 1; k <= 4; ++k) v.push_back(channels[l].tab.StorageConc(j, s, k, 1));
    return v;
  };
  const std::vector<double> written = concentrations();
  ASSERT_TRUE(TanksHoldTheirOwnMixtures(*module));
  std::FILE* f = std::fopen("state.ftz", "w");
  module->WriteStorageSection(f);
  std::fclose(f);
  Release();
  const std::string text = test::ReadFile("state.ftz");
  // The set-up's runoff concentrations differ from everything stored.
  for (int i = 1; i <= 3; ++i) qg_store[1][static_cast<std::size_t>(i)] = 100.0 * i;
  ASSERT_EQ(MakeAndWire(control, 1, "state.ftz"), 0) << Log();
  EXPECT_EQ(concentrations(), written);
  Release();

  const std::size_t head = text.find("[routing_channel_tracers]\n");
  ASSERT_NE(head, std::string::npos) << text;
  const std::size_t end = text.find("\n\n", head);
  test::WriteFile("old.ftz", text.substr(0, head) + text.substr(end + 2));
  const std::size_t warnings = cap.Find(kWarning, "holds no section [routing_channel_tracers]").size();
  ASSERT_EQ(MakeAndWire(control, 1, "old.ftz"), 0) << Log();
  EXPECT_EQ(cap.Find(kWarning, "holds no section [routing_channel_tracers]").size(), warnings + 1);
  const auto& channels = module->Description(1).Channels();
  for (std::size_t l = 1; l < channels.size(); ++l)
    for (int j = 1; j <= channels[l].tab.subchannels; ++j)
      for (int s = 0; s < 2; ++s)
        for (int k = 1; k <= 4; ++k)
          EXPECT_EQ(channels[l].tab.StorageConc(j, s, k, 1), 100.0 * channels[l].slot)
              << l << " " << j;
  Release();

  // One tank per storage: its value in every tank of it.
  {
    std::istringstream lines(text);
    std::string one_tank, line;
    bool inside = false;
    while (std::getline(lines, line)) {
      const std::size_t label = line.find(", each by sub-interval 1..4)");
      if (inside && label != std::string::npos) {
        const std::size_t open = line.find("(TG");
        const std::string where = line.substr(open, label - open);
        // Main channel 1 + j / 10, flood plains 2 + j / 10 for channel l's
        // sub-channel j, and 10 times that for channel 2.
        const int l = where.find("channel 2,") != std::string::npos ? 2 : 1;
        const int j = std::stoi(where.substr(where.find("sub-channel ") + 12));
        std::ostringstream values;
        values.precision(17);
        values << (l == 2 ? 10 : 1) * (1 + j / 10.0) << " " << (l == 2 ? 10 : 1) * (2 + j / 10.0);
        line = values.str() + " " + where + ")";
      }
      if (line == "[routing_channel_tracers]") inside = true;
      one_tank += line + "\n";
    }
    test::WriteFile("one_tank.ftz", one_tank);
  }
  const std::size_t all_warnings = cap.Find(kWarning, "").size();
  ASSERT_EQ(MakeAndWire(control, 1, "one_tank.ftz"), 0) << Log();
  EXPECT_EQ(cap.Find(kWarning, "").size(), all_warnings);
  // The channels of the module just made (those above went with its
  // predecessor).
  const auto& restarted = module->Description(1).Channels();
  for (std::size_t l = 1; l < restarted.size(); ++l)
    for (int j = 1; j <= restarted[l].tab.subchannels; ++j)
      for (int k = 1; k <= 4; ++k) {
        const double scale = l == 2 ? 10 : 1;
        EXPECT_DOUBLE_EQ(restarted[l].tab.StorageConc(j, 0, k, 1), scale * (1 + j / 10.0));
        EXPECT_DOUBLE_EQ(restarted[l].tab.StorageConc(j, 1, k, 1), scale * (2 + j / 10.0));
      }
  Release();

  const long count = test::LineOf(text, "[routing_channel_tracers]") + 1;
  const long first = count + 1;
  const long second_channel = test::LineOf(text, "(TG 3, channel 2, sub-channel 1:");
  ASSERT_GT(second_channel, first);
  // (A concentration may be any number a run leaves: one below 0 is taken
  // with a WARNING, StoredValuesNoBasinHoldsAreRefusedNamingTheirBound.)
  std::vector<test::storage_mutation> cases =
      test::SpoilWord(text, first, 1, test::RefusedNumbers(false));
  for (const auto& more : {test::SpoilWord(text, count, 0, {"2", "0", "1.5"}),
                           // One value short: the label stands in its place.
                           test::SpoilWord(text, second_channel, 1, {""}),
                           // The label of another channel.
                           test::SpoilWord(text, first, 11, {"7,"})})
    cases.insert(cases.end(), more.begin(), more.end());
  cases.push_back(test::CutInside(text, first, 1));
  for (test::storage_mutation m : cases) {
    SCOPED_TRACE(m.name);
    // The word the FATAL entry quotes: the label where a value is due, the
    // whole label that does not fit.
    if (m.value.empty() && m.line == second_channel) m.value = "(TG";
    if (m.value == "7,")
      m.value = "(TG 3, channel 7, sub-channel 1: main channel, then flood plains, each by "
                "sub-interval 1..4)";
    test::WriteFile("state.ftz", m.text);
    EXPECT_EQ(MakeAndWire(control, 1, "state.ftz"), kErrStorageContent);
    EXPECT_TRUE(test::NamesThePlace(cap, directory + "state.ftz", "routing_channel_tracers", m));
    Release();
  }
}

// The river-flow records travel with the section and are restored with it.
TEST_F(RoutingModel, StorageSectionCarriesTheRiverFlowRecords) {
  const std::string control = RoutingSection({}, TwoTributaries(3, 20000, 0.3));
  std::vector<riverflow_table> written(4), read(4);
  for (int i = 1; i <= 3; ++i) SetRunoff(i, 0.7 * i);
  riverflow = written.data();
  ASSERT_EQ(MakeAndWire(control), 0);
  Step({1, 1, 1, 2001});
  SaveState("state.ftz");
  Release();
  riverflow = nullptr;
  ASSERT_EQ(Make(control, 1), 0);
  module->SetDischargeArrays(qg.data());
  module->InitRouting();
  module->SetRiverflowTable(read.data());
  read[1].flowm3s = read[2].speed = -1;
  module->ReadStorageSection("state.ftz", 1);
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(read[static_cast<std::size_t>(i)].flow_mm[0], written[static_cast<std::size_t>(i)].flow_mm[0]);
    EXPECT_EQ(read[static_cast<std::size_t>(i)].flowm3s, written[static_cast<std::size_t>(i)].flowm3s);
    EXPECT_EQ(read[static_cast<std::size_t>(i)].speed, written[static_cast<std::size_t>(i)].speed);
  }
  Release();
  // Without a table the same file cannot be read.
  ASSERT_EQ(MakeAndWire(control, 1, "state.ftz"), kErrStorageContent);
}

// With a grid "lake_codes" the lake settings decide: a lake model that is
// off sets the readgrid value to 0 (the initial routing runs although the
// soil model starts from stored state); one that is on takes its
// "readgrids for" line (line 5 of the section).
TEST_F(RoutingModel, LakeSettingsOfTheRouting) {
  memory_handling store_memory;
  grid lakes = store_memory.matrix(1, 1, 1, 3, 1);
  // No lake cell: the settings alone decide (a lake code would need its
  // lake element).
  for (int c = 1; c <= 3; ++c) lakes[1][c] = -9999;
  const int index = store.FirstFreeIndex();
  store[index].in_use = true;
  store[index].identifier = "lake_codes";
  store[index].data = lakes;
  const std::string d = TwoTributaries();
  const std::string on = "[lake_model]\n1  lakes on\n1 method\n0.08 albedo\n0.001 z0\n";
  const char* initial = "routing the initialization discharges (";
  struct lake_case {
    const char* name;
    std::string section;
    int soil_readgrid;
    int flag, readgrid;
    std::size_t initial_routings;
    int response_units = 0;
  };
  // Response units: no lakes, and the initial routing runs.
  const lake_case cases[] = {
      {"off", "[lake_model]\n0  lakes off\n", 1, 0, 0, 1},
      {"on, readgrids 0", on + "0 readgrids\n", 1, 1, 0, 1},
      {"on, readgrids 1", on + "1 readgrids\n", 0, 1, 1, 0},
      {"on, response units", on + "1 readgrids\n", 1, 0, 0, 1, 1},
      // Blank lines among the lines the routing passes over move no line:
      // the soil and evapotranspiration models pass them over too.
      {"on, readgrids 1 behind blank lines",
       "[lake_model]\n1  lakes on\n\n1 method\n\n0.08 albedo\n0.001 z0\n\n1 readgrids\n", 0, 1,
       1, 0},
      {"on, readgrids 0 behind a blank line", on.substr(0, on.find("0.001")) + "\n0.001 z0\n0\n", 1,
       1, 0, 1},
  };
  for (const lake_case& c : cases) {
    values.response_units = c.response_units;
    const std::size_t before = cap.Find(kDebug, initial).size();
    ASSERT_EQ(Make(RoutingSection({}, d) + c.section, c.soil_readgrid), 0) << c.name << Log();
    EXPECT_EQ(module->LakeModelFlag(), c.flag) << c.name;
    EXPECT_EQ(module->RoutingReadgrid(), c.readgrid) << c.name;
    module->SetDischargeArrays(qg.data());
    module->InitRouting();
    EXPECT_EQ(cap.Find(kDebug, initial).size() - before, c.initial_routings) << c.name;
    Release();
  }
  values.response_units = 0;
  // An active lake model without its "readgrids for" line.
  EXPECT_EQ(Make(RoutingSection({}, d) + on), kErrControlFile);
  Release();
  store[index].in_use = false;
  store[index].data = nullptr;
  store_memory.FreeMatrix(lakes, 1, 1, 1, 3);
}

// The lake set-up of routing: it needs the soil model's lake grids (33),
// counts the lake cells, and every step copies the water reaching the
// ground into "PrecOnLakes" on the lake cells only; with interception
// before snow that water is the snow model's output. Lake 7 is the last
// cell, in subbasin 3, kept by "SP 7" of TG 3.
TEST_F(RoutingModel, LakeInputReachesPrecOnLakes) {
  const auto add = [&](const char* name, double a, double b, double c) {
    return AddStoreGrid(name, 1, {a, b, c});
  };
  add("zonegrid_soilmodel", 1, 2, 3);  // record 1: the zone grid
  grid lakes = add("lake_codes", -9999, -9999, -9999);
  const std::string lake_model =
      "[lake_model]\n1 on\n1 method\n0.08 albedo\n0.001 z0\n0 readgrids\n";
  // Without the soil model's ponding grid the set-up stops.
  ASSERT_EQ(Make(RoutingSection({}, TwoTributaries()) + lake_model), 0) << Log();
  module->SetDischargeArrays(qg.data());
  int code = 0;
  try {
    module->InitLakeModel(0);
  } catch (int e) {
    code = e;
  }
  EXPECT_EQ(code, kErrGridMissing);
  Release();
  lakes[1][3] = 7;
  add("ponding_storage", 0, 0, 0);
  add("ponding_evaporation", 0, 0, 0);
  add("ponding_exchange", 0, 0, 0);
  add("max_ponding_storage", 0, 0, 1000);
  add("[elevation_model]", 110, 105, 100);
  add("throughfall0", 1, 2, 3);
  add("snowcover_outflow", 10, 20, 30);
  const std::string control =
      RoutingSection({}, TwoTributaries() +
                             "SP 7 (file = lake7.txt V0 = 0 C0 = 0 0 0 0 0 0 0 0 0)\n") +
      "[abstraction_rule_reservoir_7]\n2 1\n0 0\n1e4 1\n\n" + lake_model;
  for (int interception_first : {0, 1}) {
    ASSERT_EQ(Make(control), 0) << Log();
    module->SetDischargeArrays(qg.data());
    module->InitLakeModel(interception_first);
    module->InitRouting();
    module->SetInitialised(1);
    EXPECT_FALSE(cap.Find(kDebug, "lakeCellsPerMPIRank[0] 1").empty());
    const int p = store.Find("PrecOnLakes", true);
    ASSERT_GT(p, 0);
    store[p].data[1][1] = -1;  // not a lake cell: left alone
    store[p].data[1][2] = -2;
    Step({1, 1, 1, 2001});
    const double scale = interception_first ? 10 : 1;
    EXPECT_EQ(store[p].data[1][1], -1) << interception_first;
    EXPECT_EQ(store[p].data[1][2], -2) << interception_first;
    EXPECT_EQ(store[p].data[1][3], 3 * scale) << interception_first;
    Release();
  }
}

// ---------------------------------------------------------------------------
// Tracers

TEST_F(RoutingModel, TracerDecayFactorsOfStepAndSubInterval) {
  SetTracers(2);
  tracers[1].radioactive = 1;
  tracers[1].half_time = 8;
  std::strcpy(tracers[1].id, "trc");
  tracers[1].statext = "tab";
  tracers[1].statcode = 2001;
  tracers[2].radioactive = 1;
  tracers[2].half_time = 0;
  std::strcpy(tracers[2].id, "two");
  tracers[2].statext = "tab";
  tracers[2].statcode = 2001;
  routing_header h;
  h.table = "1 1000 10 4";
  ASSERT_EQ(MakeAndWire(RoutingSection(h, TwoTributaries(0.01, 1))), 0) << Log();
  EXPECT_NEAR(module->StepDecayFactor(1), std::pow(0.5, 1.0 / 192), 1e-9);
  EXPECT_NEAR(module->SubIntervalDecayFactor(1), std::pow(0.5, 1.0 / 768), 1e-9);
  EXPECT_EQ(module->StepDecayFactor(2), 0.0);
  // Concentrations mix by water at the outlet: 10 in subbasin 1 only.
  qg_store[1][1] = 10;
  for (int i = 1; i <= 3; ++i) SetRunoff(i, 1.0);
  Step({1, 1, 1, 2001});
  EXPECT_NEAR(module->Discharge(1, 3), 10 * 2.0 / 4.0, 1e-9);
  Release();
  EXPECT_TRUE(std::filesystem::exists("trcrouti.tab"));
}

// A radioactive tracer reaches the outlet decayed over the time it spent in
// the channel's translation lines, exp(-ln 2 D / T½) for a delay of D
// sub-intervals in all sub-channels together, and in their storages; a
// stable tracer arrives as it left.
TEST_F(RoutingModel, DecayingTracerLeavesAChannelDecayedOverItsTravelTime) {
  SetTracers(2);
  tracers[1].radioactive = 1;
  tracers[1].half_time = 0.25;  // days
  std::strcpy(tracers[1].id, "rad");
  std::strcpy(tracers[2].id, "cl_");
  for (int t = 1; t <= 2; ++t) {
    tracers[static_cast<std::size_t>(t)].statext = "tab";
    tracers[static_cast<std::size_t>(t)].statcode = 2001;
  }
  routing_header h;
  h.table = "100 1000 10 4";
  // Only subbasin 1 gives water, so the outlet carries its channel's outflow.
  SetRunoff(1, 1.0);
  qg_store[1][1] = 10;
  qg_store[2][1] = 10;
  ASSERT_EQ(MakeAndWire(RoutingSection(h, TwoTributaries(0.5, 30000, 100))), 0) << Log();
  const wqtab& tab = module->Description(1).Channels()[1].tab;
  const int row = TableRowOfDischarge(tab, 1.0);
  const int delay = tab.subchannels * tab.delta[static_cast<std::size_t>(row)];
  const double minutes = delay * 60.0 / 4;
  // The delays are the travel time in whole sub-intervals of each sub-channel.
  ASSERT_GT(delay, 0);
  EXPECT_NEAR(minutes, tab.t[static_cast<std::size_t>(row)] * 60, tab.subchannels * 15.0);
  for (int step = 1; step <= 30; ++step) Step({step % 24 + 1, 1 + step / 24, 1, 2001});
  EXPECT_NEAR(module->Discharge(0, 3), 1.0 * 2.0 / 4.0, 1e-9);
  // A steady flow x holds W = x c / (1 - c) in a storage (c = exp(-2) per
  // hour for 0.5 h), a quarter of it for each sub-interval: the water of a
  // sub-interval stays there a step, its tracer decays by f = 0.5^(60 min /
  // T½) and mixes with the x / 4 entering, so the store keeps the
  // concentration c_in / (1 + W / x (1 - f)), in every sub-channel.
  const double c = std::exp(-2.0);
  const double f = std::pow(0.5, 60.0 / (0.25 * 1440));
  const double storages = std::pow(1 + c / (1 - c) * (1 - f), -tab.subchannels);
  EXPECT_NEAR(module->Discharge(1, 3),
              10 * std::exp(-std::log(2.0) * minutes / 1440 / 0.25) * storages, 1e-8);
  EXPECT_NEAR(module->Discharge(2, 3), 10, 1e-12);
}

// ---------------------------------------------------------------------------
// Bad input: one table of sections, descriptions and series.

struct bad_case {
  const char* name;
  routing_header header;
  std::string descriptions;
  int code;
  const char* message;
  bool at_setup = false;  // the fault shows in InitRouting, not the constructor
  int unit = 0;           // unit code of routed discharge ("[output_interval]", line 3)
};

TEST_F(RoutingModel, BadInputEndsWithItsMessageAndCode) {
  std::ofstream("series_short.txt") << "YY MM DD HH Q\n2001 1 1 1 3.0\n";
  std::ofstream("series_late.txt") << "YY MM DD HH Q\n2001 1 1 5 3.0\n";
  std::ofstream("series_header.txt") << "only a header\n";
  std::ofstream("series_comma.txt") << "YY MM DD HH Q\n2001 1 1 1 3.0\n2001 1 1 2 3,5\n";
  {
    // A chunk of an inflow series holds 100000 / (8 + 16) = 4166 records;
    // the bad line is the first of the second, before the start date.
    std::ofstream later("series_later.txt");
    later << "YY MM DD HH Q\n";
    for (int k = 0; k < 4166; ++k) later << "2000 1 1 1 3.0\n";
    later << "2000 1 1 2 x\n2001 1 1 1 3.0\n";
  }
  std::ofstream("qbad.txt") << "YY MM DD HH Q\n2001 1 1 1 3.0\n2001 1 1 2 x\n";
  const std::string ol1 = "OL 1" + Channel(1, 1000, 2.0);
  const std::string tg = "TG 3 (AE = 4.0, AF = 1.0) ";
  const auto zl = [&](const std::string& mode) {
    return tg + ol1 + "\nZL 1 (mode = " + mode + Channel(1, 1000, 2.0).replace(1, 1, ",") + "\n";
  };
  routing_header no_table;
  no_table.table = "1 1000 10";
  routing_header qmin0;
  qmin0.table = "0 1000 10 1";
  routing_header qmax_low;
  qmax_low.table = "10 5 10 1";
  routing_header n0;
  n0.table = "1 1000 0 1";
  routing_header k_word;
  k_word.table = "1 1000 10 one";
  routing_header pairs_on_one_line;
  pairs_on_one_line.descriptors = "2\n1 1 2 2";
  routing_header bad_observed;
  bad_observed.observed = "qbad.txt";
  routing_header tiny_qmin;
  tiny_qmin.table = "1e-30 1000 10 1";
  routing_header huge_qmax;
  huge_qmax.table = "1 1e12 10 1";
  routing_header qmax_past_bound;
  qmax_past_bound.table = "1 1000000.1 10 1";
  std::ofstream("series_huge.txt") << "YY MM DD HH Q\n2001 1 1 1 1e12\n";
  std::ofstream("series_negative.txt") << "YY MM DD HH Q\n2001 1 1 1 -5\n";
  routing_header one_minute;
  one_minute.dt = 1;
  routing_header hex_column;
  hex_column.descriptors = "1\n3 0x1";
  routing_header nan_observed;
  nan_observed.observed = "nan";
  routing_header missing_observed;
  missing_observed.observed = "missing.txt";
  // Hourly observations from the start on (1 January 2001, hour 1), one
  // of them mutated per file.
  const auto observed = [](const std::string& name, const std::string& from,
                           const std::string& to) {
    std::string records = "YY MM DD HH Q\n";
    for (int h = 1; h <= 48; ++h)
      records += "2001 1 " + std::to_string(1 + (h - 1) / 24) + " " +
                 std::to_string((h - 1) % 24 + 1) + " 1.5\n";
    if (!from.empty()) records.replace(records.find(from), from.size(), to);
    std::ofstream(name) << records;
    routing_header h;
    h.observed = name;
    return h;
  };
  const routing_header moved = observed("qmoved.txt", "2001 1 1 3 ", "2001 7 1 3 ");
  routing_header observed_indented = observed("qindented.txt", "", "");
  {
    std::string records = test::ReadFile("qindented.txt");
    for (std::size_t at = records.find("\n2001"); at != std::string::npos;
         at = records.find("\n2001", at + 3))
      records.insert(at + 1, "  ");
    std::ofstream("qindented.txt") << records;
  }
  const routing_header swapped =
      observed("qswapped.txt", "2001 1 1 3 1.5\n2001 1 1 4 ", "2001 1 1 4 1.5\n2001 1 1 3 ");
  const routing_header deleted = observed("qdeleted.txt", "2001 1 1 3 1.5\n", "");
  const routing_header repeated =
      observed("qrepeated.txt", "YY MM DD HH Q\n",
                                           "YY MM DD HH Q\n2000 12 31 23 1\n2000 12 31 23 1\n");
  const routing_header off_calendar = observed("qoff.txt", "2001 1 2 5 ", "2001 2 29 1 ");
  const routing_header huge_value = observed("qhuge.txt", "2001 1 1 5 1.5", "2001 1 1 5 1.5e8");
  routing_header ninety_minutes = observed("q90.txt", "", "");
  ninety_minutes.dt = 90;
  const routing_header huge_late = observed("qlate.txt", "2001 1 2 20 1.5", "2001 1 2 20 1e30");
  const bad_case cases[] = {
      {"header line 3 short", no_table, tg + ol1 + "\n", kErrControlFile,
       "values for min/max specific discharge"},
      {"qmin 0", qmin0, tg + ol1 + "\n", kErrControlFile,
       "c.ctl, line 4, section [routing_model]: qmin 0 is not above 0"},
      {"qmax below qmin", qmax_low, tg + ol1 + "\n", kErrControlFile,
       "line 4, section [routing_model]: qmax 5 is not above qmin 10"},
      {"no intervals", n0, tg + ol1 + "\n", kErrControlFile,
       "line 4, section [routing_model]: discharge intervals 0 is no whole number from 1 to 100000"},
      {"sub-intervals not a number", k_word, tg + ol1 + "\n", kErrControlFile,
       "holds \"one\" where a whole number is due (value 4 of 4)"},
      {"two descriptor pairs on one line", pairs_on_one_line, tg + ol1 + "\n", kErrControlFile,
       "line 8, section [routing_model]: the line \"1 1 2 2  descriptors\" (a subbasin code and a "
       "column number for column indexing in routing model) holds a further number \"2\" after "
       "its 2 values"},
      {"TG not a subbasin", {}, "TG 7 (AE = 4.0, AF = 1.0) " + ol1 + "\n", 41,
       "there is no subbasin with code 7"},
      {"tributary not a subbasin", {}, tg + "OL 9" + Channel(1, 1000, 2.0) + "\n", 41,
       "there cant be a tributary with code 9 for no subbasin"},
      {"tributary is the TG", {}, tg + "OL 3" + Channel(1, 1000, 2.0) + "\n", 41,
       "is equal to subbasin code!"},
      {"SUMTRIB member not a subbasin", {}, tg + "SUMTRIB 1&8" + Channel(1, 1000, 2.0) + "\n",
       41, "there cant be a tributary with code 8"},
      {"keyword inside a word", {}, tg + ol1 + " TOTAL\n", 41, "the keyword \"AL\""},
      {"channel value not a number", {},
       tg + "OL 1 (kh = 1, kv = x, Bh = 1, Bv = 1, Th = 1, Mh = 1, Mv = 1, I = 1, L = 1, A = 1)\n",
       kErrControlFile,
       "channel value 2 of 10 (kv, storage constant of the flood plains in h) is missing or not "
       "a number"},
      {"inflow number beyond the inflows", {}, tg + ol1 + "\nZL 2 (mode = constant 1" +
       Channel(1, 1000, 2.0).replace(1, 1, ",") + "\n", 42,
       "there is/are only 1 inflow(s) for the entire basin"},
      {"inflow number beyond the inflows names its line", {}, tg + ol1 + "\nZL 2 (mode = constant 1" +
       Channel(1, 1000, 2.0).replace(1, 1, ",") + "\n", 42,
       "! in routing_model (control file "},
      {"inflow mode unknown", {}, zl("constantly 2"), 42,
       "the modus \"constantly\" is not supported for inflow 1 (control file "},
      {"inflow mode unknown names its line", {}, zl("constantly 2"), 42,
       "c.ctl, line 10, section [routing_model]"},
      {"no line after the descriptions", {}, tg + ol1, 38,
       "error reading a routing description from control file! (eof reached)."},
      {"line too long", {}, tg + ol1 + std::string(1300, ' ') + "\n", 40,
       "string is too long (max. 1200 chars)"},
      {"reservoir without file", {}, tg + ol1 + "\nSP 1 (V0 = 1 C0 = 0 0 0 0 0 0 0 0 0)\n", 35,
       "for reservoir 1: no \"file =\" found!"},
      {"reservoir takes no dTmin of the next one", {},
       tg + ol1 + "\nSP 1 (file = r1.txt V0 = 1 C0 = 0 0 0 0 0 0 0 0 0)\nSP 2 (file = r2.txt "
       "V0 = 1 C0 = 0 0 0 0 0 0 0 0 0 dTmin = -5)\n",
       35, "for reservoir 2: \"dTmin =\" must be a length of time above 0 s"},
      // An element's fault is named at the line its value stands on.
      {"reservoir volume below 0", {},
       tg + ol1 + "\nSP 1 (file = r1.txt V0 = -5 C0 = 0 0 0 0 0 0 0 0 0)\n", 35,
       "for reservoir 1: \"V0 =\" is no volume of 0 m3 or more (control file "},
      {"reservoir volume below 0 names its line", {},
       tg + ol1 + "\nSP 1 (file = r1.txt\nV0 = -5 C0 = 0 0 0 0 0 0 0 0 0)\n", 35,
       "c.ctl, line 11, section [routing_model])"},
      // A reservoir holds at most the largest volume of its rule table:
      // above it, it passes its inflow on and never comes down.
      {"reservoir start above its rule table", {},
       tg + ol1 + "\nSP 1 (file = r1.txt V0 = 1e12 C0 = 0 0 0 0 0 0 0 0 0)\n\n"
                  "[abstraction_rule_reservoir_1]\n2 1\n0 0\n1e6 10\n",
       35,
       "for reservoir 1: \"V0 =\" 1e+12 m3 lies above 1e+06 m3, the largest volume of its rule "
       "table [abstraction_rule_reservoir_1] (control file "},
      {"reservoir start above its flow-indexed table", {},
       tg + ol1 + "\nSP 1 (file = r1.txt V0 = 6e5 C0 = 0 0 0 0 0 0 0 0 0)\n\n"
                  "[abstraction_rule_reservoir_1]\n2 1 100\n0 0 0\n10 4e5 5e5\nTableIndex = Flow\n",
       35, "\"V0 =\" 6e+05 m3 lies above 5e+05 m3, the largest volume of its rule table"},
      {"reservoir rule section missing", {},
       tg + ol1 + "\nSP 1 (file = r1.txt V0 = 1 C0 = 0 0 0 0 0 0 0 0 0)\n", 34,
       "section [abstraction_rule_reservoir_1] not found in control file"},
      // A reservoir number names one reservoir (its rules, lake and output
      // file); an abstraction number one abstraction of its description.
      {"reservoir number twice in a description", {},
       tg + ol1 + "\nSP 1 (file = r1.txt V0 = 1 C0 = 0 0 0 0 0 0 0 0 0)\nSP 1 (file = r1.txt V0 = "
       "1 C0 = 0 0 0 0 0 0 0 0 0)\n", 35,
       ", line 11, section [routing_model]: the routing description of subbasin 3 holds \"SP 1\", "
       "but SP 1 stands already in the description of subbasin 3"},
      {"reservoir number twice in two descriptions", {},
       "TG 1 (AE = 2.0, AF = 1.0) SP 2 (file = r1.txt V0 = 1 C0 = 0 0 0 0 0 0 0 0 0)\nTG 2 (AE = "
       "1.0, AF = 1.0) SP 2 (file = r2.txt V0 = 1 C0 = 0 0 0 0 0 0 0 0 0)\n" + tg + ol1 + "\n",
       35, "holds \"SP 2\", but SP 2 stands already in the description of subbasin 1"},
      {"abstraction number twice in a description", {},
       tg + ol1 + "\nAL 1 (mode = intern 0 1 10 mm)\nAL 1 (mode = intern 0 1 10 mm)\n", 35,
       "the routing description of subbasin 3 holds \"AL 1\", but AL 1 stands already in the "
       "description of subbasin 3"},
      {"abstraction mode unknown", {}, tg + ol1 + "\nAL 1 (mode = outward a1.txt)\n", 44,
       "the modus \"outward\" is not supported for abstraction 1"},
      {"abstraction fraction above 1", {}, tg + ol1 + "\nAL 1 (mode = intern 0 1.5 10 mm)\n", 35,
       "abstraction 1: threshold 0, fraction 1.5 and maximum 10: the threshold and the maximum "
       "must be 0 or more, the fraction 0 to 1"},
      {"reservoir concentration below 0", {},
       tg + ol1 + "\nSP 1 (file = r1.txt V0 = 1 C0 = 0 -1 0 0 0 0 0 0 0)\n", 35,
       "for reservoir 1: \"C0 =\" holds the concentration -1 of tracer 2, below 0"},
      {"internal abstraction without its inflow", {},
       tg + ol1 + "\nAL 1 (mode = intern 0 1 10 mm)\n", 303,
       "Internal abstraction AL 1 is not connected to any internal inflow.", true},
      {"internal abstraction and its inflow at one TG", {},
       zl("intern") + "AL 1 (mode = intern 0 1 10 mm)\n", 301,
       "are both defined for the same routing-subbasin TG 3.", true},
      {"internal inflow fed twice", {},
       "TG 1 (AE = 2.0, AF = 1.0) AL 1 (mode = intern 0 1 10 mm)\nTG 2 (AE = 1.0, AF = 1.0) "
       "AL 1 (mode = intern 0 1 10 mm)\n" + zl("intern"),
       300, "Inflow 1 is already connected to an internal abstraction.", true},
      {"inflow series missing", {}, zl("extern none.txt 1 5"), 37,
       "error opening none.txt for inflow 1"},
      {"inflow series without data", {}, zl("extern series_header.txt 1 5"), 38,
       "inflow series series_header.txt, line 2 (inflow ZL 1): the file holds no record"},
      // A line that is no record is named by its field and text, also in a
      // later chunk before the start date, where the search never ended.
      {"inflow series with a decimal comma", {}, zl("extern series_comma.txt 1 5"), 38,
       "inflow series series_comma.txt, line 3 (inflow ZL 1): value 1 is not a number: \"3,5\" "
       "(numbers take a decimal point, not a comma)"},
      {"inflow series with a bad line in a later chunk", {}, zl("extern series_later.txt 1 5"),
       38, "inflow series series_later.txt, line 4168 (inflow ZL 1): value 1 is not a number: "
           "\"x\""},
      {"inflow start date missing", {}, zl("extern series_late.txt 1 5"), 38,
       "starting date 1.1.2001, 1. h in series_late.txt not found"},
      {"inflow column beyond the file", {}, zl("extern series_short.txt 1 6"), 38,
       "there is not the required number of columns in series_short.txt", true},
      {"internal inflow without abstraction", {}, zl("intern"), 302,
       "Internal Inflow ZL 1 has no conenction to an internal abstraction.", true},
      // A line of the observed discharge file that is no record is named
      // with its field and text.
      {"observed file unreadable", bad_observed, tg + ol1 + "\n", 203,
       "error analysing or reading observed discharge file qbad.txt, line 3: value 1 is not a "
       "number: \"x\" (a missing value is written as 0 or below)"},
      {"observed value with a decimal comma", observed("qcomma.txt", "2001 1 1 7 1.5", "2001 1 1 7 1,5"),
       tg + ol1 + "\n", 203,
       "error analysing or reading observed discharge file qcomma.txt, line 8: value 1 is not a "
       "number: \"1,5\" (numbers take a decimal point, not a comma)"},
      {"observed record with text behind its value",
       observed("qtext.txt", "2001 1 2 3 1.5", "2001 1 2 3 1.5 m3/s"), tg + ol1 + "\n", 203,
       "observed discharge file qtext.txt, line 28: text follows the line's 1 value(s): \"m3/s\" "
       "(every record holds the 1 value(s) of the file's first record, line 2)"},
      {"observed comment among the records",
       observed("qcomment.txt", "2001 1 1 9 1.5\n", "2001 1 1 9 1.5\n# gauge cleaned\n"),
       tg + ol1 + "\n", 203,
       "observed discharge file qcomment.txt, line 11: the date (year month day hour) is not four "
       "whole numbers: field 1 is \"#\""},
      {"observed records all indented", observed_indented, tg + ol1 + "\n", 203,
       "observed discharge file qindented.txt, line 50: the file holds no record: no line begins "
       "with a digit; line 2 \"  2001 1 1 1 1.5\" begins with a blank"},
      // Elements before the first TG line belong to no outlet (a reservoir
      // made this a crash).
      {"element before the first TG line", {},
       ol1 + "\n" + tg + "\nSP 1 (file = r1.txt V0 = 1 C0 = 0 0 0 0 0 0 0 0 0)\n", 41,
       "c.ctl, line 9, section [routing_model]: \"OL 1 (kh = 1, kv = 1, Bh = 10, Bv = 10, Th = "
       "100, Mh = 30, Mv = 30, I = 0.001, L = 1000, A = 2)\" stands before the first TG line"},
      {"description after the line that ended them", {}, tg + ol1 + "\n\nTG 2 (AE = 1, AF = 1)\n",
       kErrControlFile,
       "c.ctl, line 11, section [routing_model]: \"TG 2 (AE = 1, AF = 1)\" looks like a line of a "
       "routing description, but the descriptions ended at control file"},
      // Each value within its element's own text: a truncated element does
      // not take the next element's values.
      {"truncated channel element", {},
       tg + "\nOL 1 (kh = 1, kv = 10,\nOL 2" + Channel(1, 1000, 1.0) + "\n", kErrControlFile,
       "c.ctl, line 10, section [routing_model], routing description 1 (TG 3), OL 1: channel "
       "value 3 of 10 (Bh, width of the main channel in m) is missing or not a number"},
      {"TG without its area factor", {}, "TG 3 (AE = 4.0)\n" + ol1 + "\n", kErrControlFile,
       "routing description 1 (TG 3), TG 3: the TG area factor AF is missing or not a number"},
      {"a value too many", {},
       tg + "OL 1 (kh = 1, kv = 1, Bh = 10, Bv = 10, Th = 1, Mh = 30, Mv = 30, I = 0.001, L = "
            "1000, A = 2, X = 3)\n",
       kErrControlFile, "OL 1: the element holds more than its 10 values"},
      {"TG area factor 0", {}, "TG 3 (AE = 4.0, AF = 0)\n" + ol1 + "\n", kErrControlFile,
       "AE = 4 km2 and AF = 0 must lie within"},
      // Channel values nobody could mean, and a channel too slow to route.
      {"channel length of 1.977e9 m", {},
       tg + "OL 1 (kh = 1, kv = 10, Bh = 2, Bv = 20, Th = 0.5, Mh = 20, Mv = 10, I = 0.072, "
            "L = 1.977e+09, A = 2)\n",
       kErrControlFile,
       "OL 1: channel value 9 of 10, L = 1.977e+09 (channel length in m), lies outside 0 (for "
       "the default) or above 0 up to 1000000 m"},
      {"width of 1e30 m", {},
       tg + "OL 1 (kh = 1, kv = 10, Bh = 1e30, Bv = 20, Th = 0.5, Mh = 20, Mv = 10, I = 0.072, "
            "L = 1977, A = 2)\n",
       kErrControlFile, "channel value 3 of 10, Bh = 1e+30 (width of the main channel in m)"},
      {"negative slope", {},
       tg + "OL 1 (kh = 1, kv = 10, Bh = 2, Bv = 20, Th = 0.5, Mh = 20, Mv = 10, I = -0.072, "
            "L = 1977, A = 2)\n",
       kErrControlFile, "channel value 8 of 10, I = -0.072 (slope in m/m), lies outside"},
      {"Manning's n as Strickler coefficient", {},
       tg + "OL 1 (kh = 1, kv = 10, Bh = 2, Bv = 20, Th = 0.5, Mh = 0.035, Mv = 10, I = 0.072, "
            "L = 1977, A = 2)\n",
       kErrControlFile, "or 1 to 200 m^(1/3)/s (Strickler's coefficient is 1 / Manning's n)"},
      {"area not a number", {},
       tg + "OL 1 (kh = 1, kv = 10, Bh = 2, Bv = 20, Th = 0.5, Mh = 20, Mv = 10, I = 0.072, "
            "L = 1977, A = nan)\n",
       kErrControlFile, "channel value 10 of 10 (A, catchment area of the channel in km2) is "
                        "missing or not a number"},
      {"channel a year slow", {},
       tg + "OL 1 (kh = 1, kv = 10, Bh = 2, Bv = 20, Th = 0.5, Mh = 20, Mv = 10, I = 1e-14, "
            "L = 1977, A = 2)\n",
       kErrControlFile, "more than the 8760 h (a year) a channel may take"},
      {"qmin that would build a table without end", tiny_qmin, tg + ol1 + "\n", kErrControlFile,
       "OL 1: the channel (L = 1000 m, I = 0.001, Bh = 10 m, Th = 100 m, Mh = 30, A = 2 km2, "
       "qmin = 1e-30 l/s/km2) gives a travel time of"},
      {"channel of more than 10000 time steps", one_minute,
       tg + "OL 1 (kh = 1, kv = 10, Bh = 2, Bv = 20, Th = 0.5, Mh = 20, Mv = 10, I = 0.01, "
            "L = 900000, A = 2)\n",
       kErrControlFile, "more than 10000 time steps of 1 min"},
      // A subbasin drains into one outlet; an outlet has one description.
      {"tributary of two outlets", {},
       "TG 2 (AE = 3.0, AF = 1.0) " + ol1 + "\n" + tg + ol1 + "\n", 41,
       "routing description 2 (TG 3): subbasin 1 is a tributary of TG subbasin 2 already"},
      {"two descriptions of one outlet", {}, tg + ol1 + "\n" + tg + "OL 2" + Channel(1, 1000, 1.0) + "\n",
       41, "subbasin 3 is the TG subbasin of routing description 1 already"},
      // Codes and numbers are whole decimal numbers.
      {"hexadecimal code", {}, tg + "OL 0x1" + Channel(1, 1000, 2.0) + "\n", 41,
       "the keyword \"OL\" (at character 27, control file"},
      // A comma with a digit behind it is a decimal comma, not the comma
      // between two items: its number is refused, not cut at the comma.
      {"reservoir number with a decimal comma", {},
       tg + ol1 + "\nSP 1,5 (file = r1.txt V0 = 1 C0 = 0 0 0 0 0 0 0 0 0)\n", 41,
       "the keyword \"SP\""},
      {"reservoir volume with a decimal comma", {},
       tg + ol1 + "\nSP 1 (file = r1.txt V0 = 1,5 C0 = 0 0 0 0 0 0 0 0 0)\n", 35,
       "for reservoir 1: \"V0 =\" is no volume of 0 m3 or more"},
      {"TG area with a decimal comma", {}, "TG 3 (AE = 4,0, AF = 1.0) " + ol1 + "\n",
       kErrControlFile, "TG 3: the TG area AE (km2) is missing or not a number"},
      {"channel value with a decimal comma", {},
       tg + "OL 1 (kh = 1,5, kv = 10, Bh = 2, Bv = 20, Th = 0.5, Mh = 20, Mv = 10, I = 0.072, "
            "L = 1977, A = 2)\n",
       kErrControlFile, "OL 1: channel value 1 of 10 (kh, "},
      {"abstraction maximum with a decimal comma", {},
       tg + ol1 + "\nAL 1 (mode = intern 0 1 0,5 mm)\n", 35,
       "threshold, fraction and maximum must be three numbers"},
      {"subbasin of a sum with a decimal comma", {},
       tg + "SUMTRIB 1&2,5" + Channel(1, 1000, 2.0) + "\n", 41,
       "SUMTRIB 1: the \"&\" at character 36 is not followed by a subbasin code (a whole "
       "number): \"2,5\""},
      {"hexadecimal observed column", hex_column, tg + ol1 + "\n", kErrControlFile,
       "holds \"0x1\" where a whole number is due (value 2 of 2)"},
      {"inflow column within the date", {}, zl("extern series_short.txt 1 4"), 42,
       "ZL 1: inflow ZL 1 (extern) needs a file name, a start row (1 or more) and a column (5 or "
       "more"},
      {"negative constant inflow", {}, zl("constant -2"), 42,
       "inflow ZL 1 (constant) needs a discharge of 0 m3/s or more"},
      // Inflows and table ranges no river reaches.
      {"constant inflow no river carries", {}, zl("constant 1e12"), 42,
       "c.ctl, line 10, section [routing_model], routing description 1 (TG 3), ZL 1: inflow ZL 1 "
       "(constant) 1e+12 m3/s lies above 1e+06 m3/s, which no river carries"},
      {"inflow series starting beyond any river", {}, zl("extern series_huge.txt 1 5"), 42,
       "inflow series series_huge.txt, line 2, column 5 (inflow ZL 1): 1e+12 m3/s lies outside 0 "
       "to 1e+06 m3/s"},
      {"inflow series starting below 0", {}, zl("extern series_negative.txt 1 5"), 42,
       "inflow series series_negative.txt, line 2, column 5 (inflow ZL 1): -5 m3/s lies outside"},
      {"channel tables up to a specific discharge no rain gives", huge_qmax, tg + ol1 + "\n",
       kErrControlFile,
       "c.ctl, line 4, section [routing_model]: qmax 1e+12 lies above 1e+06 (l/s/km2"},
      // The value as written beside its bound, not rounded onto it.
      {"qmax just above its bound", qmax_past_bound, tg + ol1 + "\n", kErrControlFile,
       "c.ctl, line 4, section [routing_model]: qmax 1000000.1 lies above 1e+06 (l/s/km2"},
      // Only mm per step (0) and m3/s (1) are units of the routed table.
      {"unit code 2", {}, tg + ol1 + "\n", kErrControlFile,
       "section [output_interval]: the unit code of routed discharge \"2\" is none of the codes 0 "
       "(mm per time step over the subbasin) and 1 (m3/s)", false, 2},
      {"unit code -1", {}, tg + ol1 + "\n", kErrControlFile,
       "section [output_interval]: the unit code of routed discharge \"-1\" is none of the codes",
       false, -1},
      {"reservoir release no river carries", {},
       tg + ol1 + "\nSP 1 (file = r1.txt V0 = 1 C0 = 0 0 0 0 0 0 0 0 0)\n\n"
                  "[abstraction_rule_reservoir_1]\n2 1\n0 0\n1e6 1e12\n",
       34,
       "/c.ctl, line 15: the value of row 2, day "
       "column 1 1e+12 m3/s lies above 1e+06 m3/s, which no river carries"},
      // Observed discharge: only "none" is no file, and every record from
      // the start on is the next step's.
      {"observed file named nan", nan_observed, tg + ol1 + "\n", kErrControlFile,
       "c.ctl, line 6, section [routing_model]: the line \"nan  observed\" (name of "
       "spec.discharge files for) holds \"nan\" where a name is due"},
      {"observed file that does not exist", missing_observed, tg + ol1 + "\n", 37,
       "c.ctl, line 6, section [routing_model]: error opening the observed discharge file "
       "missing.txt (give \"none\" for a run without observed discharge)"},
      {"observed record moved to July", moved, tg + ol1 + "\n", 49,
       "observed discharge file qmoved.txt, line 4: the date 2001 7 1 3 (year month day hour) "
       "follows the record before it (2001 1 1 2, line 3) after"},
      {"observed records swapped", swapped, tg + ol1 + "\n", 49,
       "observed discharge file qswapped.txt, line 4: the date 2001 1 1 4 (year month day hour) "
       "follows the record before it (2001 1 1 2, line 3) after 120 min, not after one time step "
       "of 60 min"},
      {"observed record deleted", deleted, tg + ol1 + "\n", 49,
       "observed discharge file qdeleted.txt, line 4: the date 2001 1 1 4"},
      {"observed record repeated before the start", repeated, tg + ol1 + "\n", 49,
       "observed discharge file qrepeated.txt, line 3: the date 2000 12 31 23 (year month day "
       "hour) repeats the date of the record before it (2000 12 31 23, line 2)"},
      {"observed date off the calendar", off_calendar, tg + ol1 + "\n", 49,
       "observed discharge file qoff.txt, line 30: the date 2001 2 29 1 (year month day hour) is "
       "no date of the calendar"},
      // An observed file that keeps its own pace was written for another
      // step: the time step of the section is named, not the record.
      {"routing step of 90 min with hourly observations", ninety_minutes, tg + ol1 + "\n",
       kErrControlFile,
       "c.ctl, line 3, section [routing_model]: the time step 90 min of routing_model is not "
       "the step of its observed discharge file q90.txt, whose records follow each other every "
       "60 min (2001 1 1 2, line 3, and 2001 1 1 3, line 4)"},
      {"observed value no river reaches", huge_value, tg + ol1 + "\n", 49,
       "observed discharge file qhuge.txt, line 6 (2001 1 1 5), value column 1: 1.5e+08 lies "
       "above 1e+06, which no river carries"},
      {"observed value no river reaches, late in the file", huge_late, tg + ol1 + "\n", 49,
       "observed discharge file qlate.txt, line 45 (2001 1 2 20), value column 1: 1e+30"},
  };
  for (const bad_case& c : cases) {
    std::string control = RoutingSection(c.header, c.descriptions, c.unit);
    if (std::string(c.name).rfind("no line", 0) == 0)
      control = control.substr(0, control.find("\n[output_interval]") + 1);
    const int code = MakeAndWire(control);
    EXPECT_EQ(code, c.code) << c.name << "\n" << Log();
    EXPECT_FALSE(cap.Find(kFatal, c.message).empty()) << c.name << "\n" << Log();
    Release();
  }
  // A value out of its bound was found: one entry names it, none says that
  // the line's values were not found.
  const std::size_t fatal_before = cap.Find(kFatal, "").size();
  const std::size_t not_found_before = cap.Find(kFatal, "not found").size();
  EXPECT_EQ(MakeAndWire(RoutingSection(qmax_past_bound, tg + ol1 + "\n")), kErrControlFile);
  EXPECT_EQ(cap.Find(kFatal, "").size(), fatal_before + 1) << Log();
  EXPECT_EQ(cap.Find(kFatal, "not found").size(), not_found_before) << Log();
}

// The unit of routed discharge is the third value of "[output_interval]",
// found by the one rule the settings read that section by: a blank line
// moves it to no other line, and a line that stands where it is due, or a
// unit that is no whole number, is named with its own line.
TEST_F(RoutingModel, UnitOfRoutedDischargeIsTheThirdValueWhateverBlankLinesStand) {
  const std::string m3 = "routed discharge [ m3 per sec ]";
  const std::string mm = "routed discharge [mm per subbasin]";
  struct unit_case {
    const char* name;
    std::string body;  // of "[output_interval]"
    int code;
    std::string expected;  // the table's title, or the FATAL
  };
  const unit_case cases[] = {
      {"as the examples have it", "24 progress\n0 warnings\n1 unit\n0 shift\n", 0, m3},
      {"a blank line after the header", "\n24 progress\n0 warnings\n1 unit\n0 shift\n", 0, m3},
      {"a blank line after the output interval", "24 progress\n\n0 warnings\n1 unit\n0\n", 0, m3},
      {"lines of blanks and tabs", " \n24\n\t\n0\n  \n1 unit\n0\n", 0, m3},
      {"mm behind a blank line", "\n24 progress\n1 warnings\n0 unit\n0\n", 0, mm},
      {"lines ended as on Windows", "24\r\n\r\n0\r\n1\r\n0\r\n", 0, m3},
      {"a key line where the unit is due", "24\n0\nWriteAsciiGrids = 1\n", kErrControlFile,
       "line 16, section [output_interval]: the line \"WriteAsciiGrids = 1\" stands where the "
       "unit of routed discharge is due"},
      {"the section ends before the unit", "24\n0\n", kErrControlFile,
       "error in control file, unit of routed discharge in ; routing_modelnot found!"},
      {"unit 2 behind a blank line", "24\n\n0\n2 unit\n", kErrControlFile,
       "line 17, section [output_interval]: the unit code of routed discharge \"2\" is none of"},
      {"unit in words", "24\n0\nm3/s\n0\n", kErrControlFile,
       "line 16, section [output_interval]: the unit of routed discharge in \"m3/s\" is not a "
       "whole number"},
  };
  const std::string head = RoutingSection({}, TwoTributaries());
  const std::string before = head.substr(0, head.find("[output_interval]\n") + 18);
  ASSERT_EQ(std::count(before.begin(), before.end(), '\n'), 13) << before;
  for (const unit_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t fatal_before = cap.Find(kFatal, "").size();
    const int code = Make(before + c.body);
    EXPECT_EQ(code, c.code) << Log();
    Release();
    if (c.code == 0) {
      EXPECT_NE(test::ReadFile("Qsim.stat").find(c.expected), std::string::npos)
          << test::ReadFile("Qsim.stat");
      continue;
    }
    EXPECT_EQ(cap.Find(kFatal, c.expected).size(), 1u) << Log();
    // One entry for the fault: no second one saying the same.
    if (c.name != std::string("the section ends before the unit")) {
      EXPECT_EQ(cap.Find(kFatal, "").size(), fatal_before + 1) << Log();
    }
  }
}

// Every line before the routing descriptions holds exactly its values: a
// line missing or repeated is named instead of shifting every later value.
TEST_F(RoutingModel, HeaderLinesHoldWhatTheyMust) {
  routing_header h;
  h.descriptors = "1  one descriptor\n3 1  subbasin 3, column 1";
  const std::string control = RoutingSection(h, TwoTributaries());
  ASSERT_EQ(MakeAndWire(control), 0) << Log();
  Release();
  struct line_case {
    const char* name;
    std::string from;
    std::string to;
    const char* message;
  };
  const line_case cases[] = {
      {"table settings missing", "1 1000 10 1  table settings\n", "",
       "line 4, section [routing_model]: the line \"Qsim.stat 2001  routed table\""},
      {"a table setting too many", "1 1000 10 1  table", "1 1000 10 1 5  table",
       "line 4, section [routing_model]: the line \"1 1000 10 1 5  table settings\""},
      {"routed table line missing", "Qsim.stat 2001  routed table\n", "",
       "line 5, section [routing_model]: the line \"none  observed\""},
      {"observed file line missing", "none  observed\n", "",
       "line 6, section [routing_model]: the line \"1  one descriptor\" (name of "
       "spec.discharge files for) holds \"1\" where a name is due"},
      {"descriptor count missing", "1  one descriptor\n", "",
       "line 7, section [routing_model]: the line \"3 1  subbasin 3, column 1  descriptors\""},
      {"descriptor repeated", "3 1  subbasin 3, column 1  descriptors\n",
       "3 1  subbasin 3, column 1\n3 1  subbasin 3, column 1  descriptors\n",
       "line 9, section [routing_model]: the line \"3 1  subbasin 3, column 1  descriptors\" "
       "(Zeitoffset fuer Beginn der R-square-Berechnung fuer) holds a further number \"1\""},
      {"R-square offset missing", "0  R-square offset\n", "",
       "line 9, section [routing_model]: the line \"TG 3 (AE = 4.0, AF = 1.0)\""},
      {"negative R-square offset", "0  R-square offset", "-1  R-square offset",
       "line 9, section [routing_model]: the R-square offset -1 lies below 0 time steps"},
  };
  for (const line_case& c : cases) {
    std::string mutated = control;
    const std::size_t at = mutated.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.name;
    mutated.replace(at, c.from.size(), c.to);
    EXPECT_EQ(MakeAndWire(mutated), kErrControlFile) << c.name << "\n" << Log();
    EXPECT_FALSE(cap.Find(kFatal, c.message).empty()) << c.name << "\n" << Log();
    Release();
  }
}

TEST_F(RoutingModel, InflowSeriesDatesValuesAndEnd) {
  std::ofstream s("series.txt");
  s << "YY MM DD HH Q\n01 1 1 1 1.0\n01 1 1 2 -9999\n01 1 1 4 3.0\n";
  s.close();
  const std::string d = "TG 3 (AE = 4.0, AF = 1.0) OL 1" + Channel(0.01, 1, 2.0) +
                        "\nZL 1 (mode = extern series.txt 2 5, kh = 0.01, kv = 0.01, Bh = 10, "
                        "Bv = 10, Th = 100, Mh = 30, Mv = 30, I = 0.001, L = 1, A = 2)\n";
  // A two-digit year is 1900 + year: 01 is 1901, not 2001. TG 3 routes
  // subbasins 1 and 3, 3 km².
  EXPECT_EQ(MakeAndWire(RoutingSection({}, d)), 38);
  Release();
  start = {1, 1, 1, 1901};
  ASSERT_EQ(MakeAndWire(RoutingSection({}, d, 1)), 0) << Log();
  const double base = MmToM3s(module->Discharge(0, 3), 3.0, 60);
  Step({1, 1, 1, 1901});
  EXPECT_NEAR(MmToM3s(module->Discharge(0, 3), 3.0, 60), 1.0, 1e-8);
  (void)base;
  Step({2, 1, 1, 1901});  // -9999 counts as 0
  EXPECT_NEAR(MmToM3s(module->Discharge(0, 3), 3.0, 60), 0.0, 1e-9);
  try {
    Step({3, 1, 1, 1901});
    FAIL() << "a gap in the series must end the run";
  } catch (int code) {
    EXPECT_EQ(code, 36);
  }
  // The record of 4 h stands on line 4 of the series.
  EXPECT_FALSE(cap.Find(kFatal, "error comparing dates in series.txt, line 4:").empty());
  Release();
  // A series that ends with the second step is enough for two steps, not
  // for three.
  std::ofstream("series.txt") << "YY MM DD HH Q\n01 1 1 1 1.0\n01 1 1 2 2.0\n";
  ASSERT_EQ(MakeAndWire(RoutingSection({}, d, 1)), 0) << Log();
  Step({1, 1, 1, 1901});
  Step({2, 1, 1, 1901});
  EXPECT_NEAR(MmToM3s(module->Discharge(0, 3), 3.0, 60), 2.0, 1e-8);
  try {
    Step({3, 1, 1, 1901});
    FAIL() << "the end of the series must end the run";
  } catch (int code) {
    EXPECT_EQ(code, 39);
  }
  EXPECT_FALSE(cap.Find(kFatal, "error reading from series.txt (or from its buffer) for inflow 1")
                   .empty());
  Release();
  // A record no river carries ends the run at its line, whatever the step.
  std::ofstream("series.txt") << "YY MM DD HH Q\n01 1 1 1 1.0\n01 1 1 2 2e6\n";
  ASSERT_EQ(MakeAndWire(RoutingSection({}, d, 1)), 0) << Log();
  Step({1, 1, 1, 1901});
  try {
    Step({2, 1, 1, 1901});
    FAIL() << "an inflow of 2e6 m3/s must end the run";
  } catch (int code) {
    EXPECT_EQ(code, 42);
  }
  EXPECT_FALSE(cap.Find(kFatal, "inflow series series.txt, line 3, column 5 (inflow ZL 1): 2e+06 "
                                "m3/s lies outside 0 to 1e+06 m3/s")
                   .empty())
      << Log();
}

}  // namespace
}  // namespace tavro::testing_routing
