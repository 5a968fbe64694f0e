// Reservoirs and abstractions at the outlet of a routing description,
// through the routing model's lifecycle: the closed-form recession of a
// reservoir and its routed release, reservoirs in series with an abstraction
// drawing on the last one (each step's balance, the chain, the output rows),
// a mode 8 abstraction feeding an internal inflow downstream, and an exact
// restart through the storage section.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "abfluss_fixture.h"
#include "support/storage_mutation.h"
#include "core/storefile.h"
#include "core/waterbal.h"

namespace tavro::testing_routing {
namespace {

using RoutingOutlet = routing_basin;

constexpr const char* kC0 = " C0 = 0 0 0 0 0 0 0 0 0";

// Keys 0 and 1e6 m³, releases 0 and 10 m³/s, all year.
std::string LinearRules(int number) {
  return "[abstraction_rule_reservoir_" + std::to_string(number) + "]\n2 1\n0 0\n1e6 10\n\n";
}

// Rows of a tab-separated output file below its three header lines.
std::vector<std::vector<double>> Rows(const std::string& file) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(test::ReadFile(file));
  std::string line;
  for (int h = 0; h < 3 && std::getline(in, line); ++h) {
  }
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<double> row;
    for (double v; fields >> v;) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

// Columns of a reservoir row: date 0..3, W, A, V, then m³, mm, m³/s of
// Qin, Qout, Irrig, QGW, ETR, PREC, dV, Abstr, Err.
constexpr int kV = 6, kQin = 7, kQout = 10, kIrrig = 13, kAbstr = 28;

TEST_F(RoutingOutlet, ReservoirAloneFollowsItsRecessionAndReleasesIt) {
  // TG 3 (1 km²) without channels: no inflow, 3600-s sub-steps, so the
  // store keeps 1 − 1e-5·3600 = 0.964 of itself per step and releases the
  // rest; the set-up passes leave the volume as set up.
  const std::string control =
      RoutingSection({}, "TG 3 (AE = 1.0, AF = 1.0)\nSP 1 (file = sp1.txt V0 = 5e5" +
                             std::string(kC0) + " dTmin = 3600)\n") +
      LinearRules(1);
  ASSERT_EQ(MakeAndWire(control), 0) << Log();
  const SP_class& sp = module->Description(1).Reservoirs()[1];
  EXPECT_EQ(sp.state[0], 5e5);
  for (int n = 1; n <= 12; ++n) {
    Step({n, 1, 1, 2001});
    const double before = 5e5 * std::pow(0.964, n - 1);
    EXPECT_NEAR(sp.state[0], 5e5 * std::pow(0.964, n), 1e-6) << n;
    // The release 1e-5·V [m³/s] leaves the outlet as mm per hour over 1 km².
    EXPECT_NEAR(module->Discharge(0, 3), 1e-5 * before * 3.6, 1e-9) << n;
  }
  Release();
  const auto rows = Rows("sp1.txt");
  ASSERT_EQ(rows.size(), 12u);
  // Six significant digits as written.
  EXPECT_NEAR(rows[0][kQout], 5e5 * 0.036, 1e-5 * 5e5 * 0.036);
  EXPECT_NEAR(rows[11][kV], 5e5 * std::pow(0.964, 12), 1e-5 * 5e5 * std::pow(0.964, 12));
}

TEST_F(RoutingOutlet, ReservoirTracersDecayByTheRoutingStep) {
  // Tracer 1 almost stable (half-life 1e6 days), tracer 2 halving in a day.
  // The inflow carries 1 and the concentration that tracer 2 has in store
  // after decaying, so the store holds 1 and 8 · 0.5^(n/24) after step n.
  SetTracers(2);
  const double half_life[3] = {0, 1e6, 1.0};
  for (int t = 1; t <= 2; ++t) {
    tracer_entry& e = tracers[static_cast<std::size_t>(t)];
    e.radioactive = 1;
    e.half_time = half_life[t];
    std::snprintf(e.id, 4, "t%d_", t);
    e.statext = "tab";
    e.statcode = 2001;
  }
  const std::string control =
      RoutingSection({}, "TG 3 (AE = 1.0, AF = 1.0)\nSP 1 (file = sp1.txt V0 = 5e5 C0 = 1 8 "
                         "0 0 0 0 0 0 0)\n") +
      LinearRules(1);
  SetRunoff(3, 1.0);
  qg_store[1][3] = 1.0;
  qg_store[2][3] = 8.0;
  ASSERT_EQ(MakeAndWire(control), 0) << Log();
  const SP_class& sp = module->Description(1).Reservoirs()[1];
  for (int n = 1; n <= 24; ++n) {
    qg_store[2][3] = 8.0 * std::pow(0.5, n / 24.0);
    Step({n, 1, 1, 2001});
    EXPECT_NEAR(sp.state[1], 1.0, 1e-6) << n;
    EXPECT_NEAR(sp.state[2], 8.0 * std::pow(0.5, n / 24.0), 1e-8) << n;
  }
  EXPECT_NEAR(module->Discharge(2, 3), 4.0, 1e-8);
}

TEST_F(RoutingOutlet, ReservoirsInSeriesWithAnAbstractionCloseEveryStep) {
  // Subbasins 1 and 2 drain through their channels to TG 3; two reservoirs
  // in series at its outlet, the abstraction taking half of the last one's
  // store, at most 2 m³/s.
  const std::string descriptions =
      "TG 3 (AE = 4.0, AF = 1.0)\nOL 1" + Channel(1, 2000, 2.0) + "\nOL 2" +
      Channel(1, 2000, 1.0) + "\nAL 1 (mode = extern al1.txt 0 0.5 2 m3s)\nSP 1 (file = sp1.txt " +
      "V0 = 2e5" + kC0 + ")\nSP 2 (file = sp2.txt V0 = 1e4" + kC0 + " dTmin = 600)\n";
  const std::string control = RoutingSection({}, descriptions) + LinearRules(1) +
                              "[abstraction_rule_reservoir_2]\n3 1\n0 0\n5e4 1\n2e5 8\n\n";
  for (int i = 1; i <= 3; ++i) SetRunoff(i, 2.0);
  ASSERT_EQ(MakeAndWire(control), 0) << Log();
  const routingclass& d = module->Description(1);
  const SP_class& first = d.Reservoirs()[1];
  const SP_class& last = d.Reservoirs()[2];
  double v1 = first.state[0], v2 = last.state[0];
  for (int n = 1; n <= 30; ++n) {
    SetRunoff(1, n % 5 == 0 ? 10.0 : 1.0);
    Step({(n - 1) % 24 + 1, 1 + (n - 1) / 24, 1, 2001});
    for (const SP_class* sp : {&first, &last}) {
      const auto& b = sp->balance.values;
      const double start = sp == &first ? v1 : v2;
      const double out = b[kResOutflow].m3 + b[kResIrrigation].m3 + b[kResAbstraction].m3;
      EXPECT_LE(RelativeBalanceError(b[kResInflow].m3, out, sp->state[0] - start, start), 1e-9)
          << "reservoir " << sp->number << " step " << n;
    }
    // The chain: the second reservoir takes the first one's release; the
    // abstraction draws only on the last one.
    // (through mm and back: the constant 16.6666667 of the conversion)
    EXPECT_NEAR(last.balance.values[kResInflow].m3, first.balance.values[kResOutflow].m3,
                1e-8 * first.balance.values[kResOutflow].m3);
    EXPECT_EQ(first.balance.values[kResAbstraction].m3, 0.0);
    EXPECT_NEAR(last.balance.values[kResAbstraction].m3, std::min(2.0, 0.5 * v2 / 3600) * 3600,
                1e-6 * v2);
    // What leaves the outlet is the last reservoir's release.
    EXPECT_NEAR(module->Discharge(0, 3), last.outflow * 3.6 / 4.0, 1e-12);
    v1 = first.state[0];
    v2 = last.state[0];
  }
  EXPECT_GT(first.balance.values[kResInflow].m3, 0.0);
  Release();
  // The rows as written ("%lg", six digits) close to their precision, and the
  // abstraction file reports what the reservoir gave up.
  const auto r1 = Rows("sp1.txt"), r2 = Rows("sp2.txt"), a = Rows("al1.txt");
  ASSERT_EQ(r2.size(), 30u);
  ASSERT_EQ(a.size(), 30u);
  double previous = 1e4;
  for (std::size_t n = 0; n < r2.size(); ++n) {
    const auto& r = r2[n];
    const double largest = std::max({std::fabs(r[kV]), previous, r[kQin], r[kQout], r[kAbstr]});
    EXPECT_NEAR(r[kV] - previous, r[kQin] - r[kQout] - r[kIrrig] - r[kAbstr], 1e-5 * largest) << n;
    EXPECT_NEAR(r[kAbstr], a[n][4] * 3600, 1e-5 * r[kAbstr]) << n;
    EXPECT_NEAR(r[kQin], r1[n][kQout], 1e-5 * r[kQin]) << n;
    previous = r[kV];
  }
}

// Description 1 (TG 2, subbasin 1 above it) stores its water in a
// reservoir from which a mode 8 abstraction feeds inflow ZL 1 of
// description 2 (TG 3, subbasin 2 above it).
std::string FeedingBasin() {
  return RoutingSection(
             {}, "TG 2 (AE = 3.0, AF = 1.0)\nOL 1" + Channel(2, 5000, 2.0) +
                     "\nSP 1 (file = sp1.txt V0 = 3e5" + kC0 +
                     ")\nAL 1 (mode = intern_with_rule_from_reservoir)\nTG 3 (AE = 4.0, "
                     "AF = 1.0)\nOL 2" + Channel(2, 5000, 3.0) + "\nZL 1 (mode = intern," +
                     Channel(1, 3000, 1.0).substr(2) + "\n") +
         LinearRules(1) +
         "[abstraction_rule_abstraction_1]\n2 1\n0 0\n1e6 4\nWeekDays = 1234567\nstart_hour = "
         "0\nstop_hour = 24\nTargetCap = 1000\n\n";
}

TEST_F(RoutingOutlet, ReservoirAbstractionFeedsTheInflowDownstream) {
  for (int i = 1; i <= 3; ++i) SetRunoff(i, 1.0);
  ASSERT_EQ(MakeAndWire(FeedingBasin()), 0) << Log();
  const SP_class& sp = module->Description(1).Reservoirs()[1];
  const AL_class& al = module->Description(1).Abstractions()[1];
  for (int n = 1; n <= 6; ++n) {
    const double v = sp.state[0];
    Step({n, 1, 1, 2001});
    // 4e-6·V m³/s taken over the sub-steps, a little less than from the
    // volume at the step start; the slot of inflow 1 (index n + 1 = 4)
    // carries it, and the reservoir books it as its abstraction.
    EXPECT_GT(al.abstraction[0], 0.0);
    EXPECT_LT(al.abstraction[0], 4e-6 * (v + sp.balance.values[kResInflow].m3));
    EXPECT_EQ(module->Discharge(0, 4), al.abstraction[0]);
    EXPECT_NEAR(sp.balance.values[kResAbstraction].m3, al.abstraction[0] * 3600, 1e-9 * v);
  }
}

TEST_F(RoutingOutlet, InternalAbstractionReachesTheOutletDownstream) {
  // Half the water at the outlet of TG 2 is taken to inflow ZL 1 of TG 3,
  // whose channel carries it to the outlet of TG 3. Under a constant runoff
  // of 2 mm in every subbasin the outlet of TG 3 settles at 2 mm over its
  // 4 km² whatever was taken on the way: the inflow's m³/s enter its
  // channel as mm over the channel's area.
  const std::string control = RoutingSection(
      {}, "TG 2 (AE = 3.0, AF = 1.0)\nOL 1" + Channel(0.01, 100, 2.0) +
              "\nAL 1 (mode = intern 0 0.5 100 mm)\nTG 3 (AE = 4.0, AF = 1.0)\nOL 2" +
              Channel(0.01, 100, 3.0) + "\nZL 1 (mode = intern," + Channel(0.01, 100, 0.5).substr(2) +
              "\n");
  for (int i = 1; i <= 3; ++i) SetRunoff(i, 2.0);
  ASSERT_EQ(MakeAndWire(control), 0) << Log();
  for (int n = 1; n <= 40; ++n) Step({(n - 1) % 24 + 1, 1 + (n - 1) / 24, 1, 2001});
  // 2 mm over 3 km² at the outlet of TG 2, half of it taken: 1 mm, i.e.
  // 1 mm · 3 km² per hour in m³/s, feeds the inflow.
  EXPECT_NEAR(module->Description(1).GetAbstraction(), 1.0, 1e-8);
  EXPECT_NEAR(module->Discharge(0, 4), 1.0 * 3.0 / 3.6, 1e-8);
  EXPECT_NEAR(module->Discharge(0, 2), 1.0, 1e-8);
  EXPECT_NEAR(module->Discharge(0, 3), 2.0, 2e-8);
}

TEST_F(RoutingOutlet, AbstractionLimitsFollowTheAreaOfTheZoneGrid) {
  // The TG line says 5 km², the zone grid 4 km²: routing converts with the
  // latter, and so does the abstraction, whose maximum of 2 m³/s stays
  // 2 m³/s (1.8 mm per hour over 4 km²).
  const std::string control = RoutingSection(
      {}, "TG 3 (AE = 5.0, AF = 1.0)\nOL 1" + Channel(0.01, 1, 2.0) + "\nOL 2" +
              Channel(0.01, 1, 1.0) + "\nAL 1 (mode = extern al1.txt 0 1 2 m3s)\n");
  for (int i = 1; i <= 3; ++i) SetRunoff(i, 10.0);
  ASSERT_EQ(MakeAndWire(control), 0) << Log();
  for (int n = 1; n <= 3; ++n) Step({n, 1, 1, 2001});
  EXPECT_NEAR(module->Description(1).GetAbstraction(), 1.8, 1e-8);
  EXPECT_NEAR(module->Discharge(0, 3), 10.0 - 1.8, 1e-8);
  Release();
  const auto rows = Rows("al1.txt");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NEAR(rows[2][4], 2.0, 1e-6);
}

TEST_F(RoutingOutlet, SplitRunEqualsTheContinuousOne) {
  const std::string control = FeedingBasin();
  const auto runoff = [](int step, int i) { return 0.3 * i + (step % 6 == 0 ? 4.0 : 0.0); };
  const auto run = [&](int first, int last) {
    for (int step = first; step <= last; ++step) {
      for (int i = 1; i <= 3; ++i) SetRunoff(i, runoff(step, i));
      Step({(step - 1) % 24 + 1, 1 + (step - 1) / 24, 1, 2001});
    }
  };
  const auto data_lines = [](const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
      if (l.find('\t') != std::string::npos && l.find("YY") == std::string::npos &&
          l.find_first_of("0123456789") == l.find_first_not_of(' '))
        v.push_back(l);
    return v;
  };
  for (int i = 1; i <= 3; ++i) SetRunoff(i, runoff(0, i));
  ASSERT_EQ(MakeAndWire(control), 0) << Log();
  run(1, 30);
  Release();
  const auto whole_q = data_lines(test::ReadFile("Qsim.stat"));
  const auto whole_sp = data_lines(test::ReadFile("sp1.txt"));
  ASSERT_EQ(whole_sp.size(), 30u);

  for (int i = 1; i <= 3; ++i) SetRunoff(i, runoff(0, i));
  ASSERT_EQ(MakeAndWire(control), 0);
  run(1, 15);
  std::FILE* f = std::fopen("state.ftz", "w");
  module->WriteStorageSection(f);
  std::fclose(f);
  Release();
  const auto first_q = data_lines(test::ReadFile("Qsim.stat"));
  const auto first_sp = data_lines(test::ReadFile("sp1.txt"));
  EXPECT_NE(test::ReadFile("state.ftz").find("1 (number of reservoirs)\n"), std::string::npos);
  ASSERT_EQ(MakeAndWire(control, 1, "state.ftz"), 0) << Log();
  run(16, 30);
  Release();
  const auto second_q = data_lines(test::ReadFile("Qsim.stat"));
  const auto second_sp = data_lines(test::ReadFile("sp1.txt"));
  ASSERT_EQ(first_sp.size() + second_sp.size(), 30u);
  ASSERT_EQ(first_q.size() + second_q.size(), whole_q.size());
  for (std::size_t i = 0; i < 15; ++i) {
    EXPECT_EQ(whole_sp[i], first_sp[i]) << i;
    EXPECT_EQ(whole_sp[15 + i], second_sp[i]) << i;
  }
  for (std::size_t i = 0; i < second_q.size(); ++i)
    EXPECT_EQ(whole_q[first_q.size() + i], second_q[i]) << i;
}

TEST_F(RoutingOutlet, StorageSectionOfAnotherReservoirCountIsRefused) {
  const std::string one =
      RoutingSection({}, "TG 3 (AE = 1.0, AF = 1.0)\nSP 1 (file = sp1.txt V0 = 5e5" +
                             std::string(kC0) + ")\n") +
      LinearRules(1);
  ASSERT_EQ(MakeAndWire(one), 0) << Log();
  std::FILE* f = std::fopen("state.ftz", "w");
  module->WriteStorageSection(f);
  std::fclose(f);
  Release();
  const std::string two =
      RoutingSection({}, "TG 3 (AE = 1.0, AF = 1.0)\nSP 1 (file = sp1.txt V0 = 5e5" +
                             std::string(kC0) + ")\nSP 2 (file = sp2.txt V0 = 1" + kC0 + ")\n") +
      LinearRules(1) + LinearRules(2);
  EXPECT_EQ(MakeAndWire(two, 1, "state.ftz"), 71);
  // One entry names the file, the section, the line, the count found and
  // this run's.
  const std::string text = test::ReadFile("state.ftz");
  const std::vector<test::diag_entry> refused = cap.Find(kFatal, "error reading reservoir code in file");
  ASSERT_EQ(refused.size(), 1u) << Log();
  EXPECT_NE(refused[0].text.find(EscapeXmlText(
                "section [routing_model], line " +
                std::to_string(test::LineOf(text, "(number of reservoirs)")) +
                ": the reservoir count \"1\" differs from this run's 2")),
            std::string::npos)
      << refused[0].text;
  Release();
  // A reservoir volume (m³) that is no finite number or below 0.
  for (const test::storage_mutation& m :
       test::SpoilWord(text, test::LineOf(text, "(reservoir 1)"), 0, test::RefusedNumbers(true))) {
    SCOPED_TRACE(m.name);
    test::WriteFile("state.ftz", m.text);
    EXPECT_EQ(MakeAndWire(one, 1, "state.ftz"), 71);
    EXPECT_TRUE(test::NamesThePlace(cap, directory + "state.ftz", "routing_model", m));
    Release();
  }
}

// A "V0" above the rule table's last volume is refused. A cap below the
// inflow fills the reservoir past that volume: the run says so at its end,
// and a restart from its file goes on from it with a WARNING, as the
// unbroken run does, however far above the table (a cap keeps the inflow
// for as long as the run lasts). A volume beyond the table and all the
// water its area gathers in a century is no fill but a broken file,
// refused at its line.
TEST_F(RoutingOutlet, RestartVolumeFarAboveItsTableIsRefused) {
  const std::string control =
      RoutingSection({}, "TG 3 (AE = 1.0, AF = 1.0)\nSP 1 (file = sp1.txt V0 = 1e6" +
                             std::string(kC0) + ")\n") +
      "[abstraction_rule_reservoir_1]\n2 1\n0 0\n1e6 10\nTargetCap = 0.5\n\n";
  ASSERT_EQ(MakeAndWire(control), 0) << Log();
  SetRunoff(3, 3.6);  // 1 m³/s over 1 km²
  Step({1, 1, 1, 2001});
  // Above the table the reservoir passes its inflow, capped at 0.5 m³/s:
  // it keeps 0.5 m³/s for an hour.
  const double held = module->Description(1).Reservoirs()[1].state[0];
  EXPECT_NEAR(held, 1e6 + 1800, 1e-4);
  std::FILE* f = std::fopen("state.ftz", "w");
  module->WriteStorageSection(f);
  std::fclose(f);
  EXPECT_EQ(cap.Find(kWarning, "reservoir 1 (SP 1) of the routing description of subbasin 3 "
                               "ends the run holding " +
                                   RoundTripText(held) +
                                   " m3, above 1e+06 m3, the largest volume of its rule table "
                                   "[abstraction_rule_reservoir_1]: a run that starts from this "
                                   "storage content file goes on from it")
                .size(),
            1u)
      << Log();
  Release();
  const std::string text = test::ReadFile("state.ftz");
  const long line = test::LineOf(text, "(reservoir 1)");
  // 1 km2 under twice the record rain of a century and a melt of a metre a
  // day over it.
  const double century_mm = 2 * 422 * std::pow(100 * 365.25 * 24, 0.475) + 1000 * 36525;
  EXPECT_NEAR(CenturyWaterMm(), century_mm, 1e-6 * century_mm);
  ExpectRestartRefused(control, test::SpoilWord(text, line, 0, {"1e15", "1e300"}),
                       "lies above " + RoundTripText(1e6 + 1.0 * 1e6 * CenturyWaterMm() / 1000) +
                           " m3 (the largest volume of its rule table "
                           "[abstraction_rule_reservoir_1], 1e+06 m3, and the water the 1 km2 "
                           "routed to it gather in a century");
  // The run's own state, and a hundred times the table's volume, go on.
  for (const std::string& stored : {RoundTripText(held), std::string("1e8")}) {
    SCOPED_TRACE(stored);
    test::WriteFile("state.ftz", test::SpoilWord(text, line, 0, {stored}).front().text);
    ASSERT_EQ(MakeAndWire(control, 1, "state.ftz"), 0) << Log();
    EXPECT_EQ(module->Description(1).Reservoirs()[1].state[0], std::stod(stored));
    EXPECT_EQ(cap.Find(kWarning, "section [routing_model], line " + std::to_string(line) +
                                     ": the volume (m3) of reservoir 1 (SP 1) \"" + stored +
                                     "\" lies above 1e+06 m3")
                  .size(),
              1u)
        << Log();
    Release();
  }
  // The table's last volume itself is a state the reservoir holds.
  test::WriteFile("state.ftz", test::SpoilWord(text, line, 0, {"1e6"}).front().text);
  EXPECT_EQ(MakeAndWire(control, 1, "state.ftz"), 0) << Log();
  EXPECT_EQ(module->Description(1).Reservoirs()[1].state[0], 1e6);
}

}  // namespace
}  // namespace tavro::testing_routing
