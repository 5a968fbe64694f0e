// Discharge routing coupled with irrigation demand: what each tributary and
// outlet makes available to irrigation (as water volumes, mm times km²),
// what their demand takes from the routed water, a demand above the runoff,
// and a routed tributary's demand handed downstream.
#include <gtest/gtest.h>

#include <string>

#include "routing/abfluss_fixture.h"
#include "routing/abfluss_reservoir.h"

namespace tavro::testing_routing {
namespace {

class RoutingIrrigation : public routing_basin {
 protected:
  RoutingIrrigation() {
    // Accumulators as the irrigation model leaves them: sum over weight is
    // the subbasin's mean demand (mm); area shares 0.5, 0.25, 0.25.
    for (int i = 1; i <= 3; ++i) demand[i].area_share = table[i].area_share;
  }
  void SetDemand(int i, double mm) {
    demand[i].cell_count = 2 * mm;
    demand[i].second_weighted_cells = 2;
  }
  int Wire(const std::string& descriptions) {
    irrigation_demand = demand;
    return MakeAndWire(RoutingSection({}, descriptions));
  }
  double MaxIrrig(int i) { return module->GetMaxIrrig()[0][i]; }

  zone_record demand[4];
};

// TG 3 (4 km²) gathers subbasins 1 (2 km²) and 2 (1 km²) through channels
// that neither delay nor store.
const std::string kOneOutlet = "TG 3 (AE = 4.0, AF = 1.0)\nOL 1" + Channel(0.01, 1, 2.0) +
                               "\nOL 2" + Channel(0.01, 1, 1.0) + "\n";

TEST_F(RoutingIrrigation, TributariesAndOutletGiveAndTakeTheirWater) {
  ASSERT_EQ(Wire(kOneOutlet), 0) << Log();
  const double area[4] = {0, 2, 1, 1};
  struct step_case {
    double q[4];  // runoff, mm
    double d[4];  // demand, mm
  };
  // The second case asks 2 mm of a tributary that carries 1 mm: it routes
  // a negative input.
  for (const step_case& s : {step_case{{0, 5, 3, 1}, {0, 2, 0, 1}},
                             step_case{{0, 1, 3, 1}, {0, 2, 0, 1}}}) {
    for (int i = 1; i <= 3; ++i) {
      SetRunoff(i, s.q[i]);
      SetDemand(i, s.d[i]);
    }
    Step({1, 1, 5, 2001});
    // A tributary makes its runoff available before its demand is taken.
    EXPECT_DOUBLE_EQ(MaxIrrig(1), s.q[1]);
    EXPECT_DOUBLE_EQ(MaxIrrig(2), s.q[2]);
    // The outlet carries what the cells gave less the tributaries' demand;
    // it offers that volume to subbasin 3, then loses 3's own demand.
    double routed = 0;
    for (int i = 1; i <= 3; ++i) routed += s.q[i] * area[i];
    routed -= s.d[1] * area[1] + s.d[2] * area[2];
    EXPECT_NEAR(MaxIrrig(3) * area[3], routed, 1e-12);
    EXPECT_NEAR(module->Discharge(0, 3) * 4.0, routed - s.d[3] * area[3], 1e-12);
    // The accumulators hold the step's mean demand.
    EXPECT_DOUBLE_EQ(demand[1].cell_count, s.d[1]);
  }
}

// The demand of the outlet never takes more than it carries; reservoir
// water available to a subbasin lowers what it asks of the river.
TEST_F(RoutingIrrigation, OutletDemandStopsAtZeroAndReservoirWaterCounts) {
  ASSERT_EQ(Wire(kOneOutlet), 0) << Log();
  for (int i = 1; i <= 3; ++i) SetRunoff(i, 1);
  SetDemand(3, 50);
  SetDemand(1, 0.75);
  module->GetMaxIrrigFromReservoirs()[0][1] = 0.5;
  Step({1, 1, 5, 2001});
  EXPECT_EQ(module->Discharge(0, 3), 0.0);
  EXPECT_DOUBLE_EQ(demand[1].cell_count, 0.25);
  EXPECT_NEAR(MaxIrrig(3) * 1.0, 4.0 - 0.25 * 2.0, 1e-12);
}

// TG 2 routes subbasin 1; TG 3 takes the routed outlet 2. The demand of
// subbasin 2 left the water that reaches 3: 3 gets it back as available
// water, converted to its own area.
TEST_F(RoutingIrrigation, RoutedTributaryHandsItsDemandDownstream) {
  const std::string d = "TG 2 (AE = 3.0, AF = 1.0)\nOL 1" + Channel(0.01, 1, 2.0) +
                        "\nTG 3 (AE = 4.0, AF = 1.0) OL 2" + Channel(0.01, 1, 3.0) + "\n";
  ASSERT_EQ(Wire(d), 0) << Log();
  for (int i = 1; i <= 3; ++i) SetRunoff(i, 2);
  SetDemand(2, 1.0);
  Step({1, 1, 5, 2001});
  // 8 km²·mm reach 3, 1 km²·mm of them taken by 2, which hands 1 back.
  EXPECT_NEAR(MaxIrrig(3) * 1.0, 8.0 - 1.0 + 1.0, 1e-12);
  EXPECT_NEAR(module->Discharge(0, 3) * 4.0, 7.0, 1e-12);
}

// The reservoir water offered to irrigation and the water irrigation takes
// of it are both mm over the TG subbasin's own area (its share of the
// catchment), as the irrigation model counts them, not over the area routed
// to the outlet: a reservoir below two upstream subbasins gives up exactly
// what the cells of its subbasin receive.
TEST_F(RoutingIrrigation, ReservoirWaterIsCountedOverTheSubbasinsOwnArea) {
  // TG 3: 1 km² of its own, 4 km² routed; a reservoir of 1e5 m³ that never
  // releases (its table gives 0 m³/s at every volume).
  const std::string d = kOneOutlet +
                        "SP 1 (file = sp1.txt V0 = 1e5 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 3600)\n";
  irrigation_demand = demand;
  ASSERT_EQ(MakeAndWire(RoutingSection({}, d) + "[abstraction_rule_reservoir_1]\n2 1\n0 0\n1e9 0\n"),
            0)
      << Log();
  double** from_reservoirs = module->GetMaxIrrigFromReservoirs();
  Step({1, 1, 5, 2001});
  // 1e5 m³ over 1 km² is 100 mm (over the routed 4 km² it would be 25).
  EXPECT_NEAR(from_reservoirs[0][3], 100.0, 1e-6);
  // Irrigation leaves 10 mm taken from the reservoir for subbasin 3: 1e4 m³.
  from_reservoirs[0][3] = 10.0;
  SetDemand(3, 10.0);
  Step({2, 1, 5, 2001});
  const SP_class& sp = module->Description(1).Reservoirs()[1];
  EXPECT_NEAR(sp.balance.values[kResIrrigation].m3, 1e4, 1e-3);
  EXPECT_NEAR(sp.state[0], 9e4, 1e-3);
  EXPECT_NEAR(from_reservoirs[0][3], 90.0, 1e-6);
  // The demand met by the reservoir leaves nothing to take from the river.
  EXPECT_EQ(demand[3].cell_count, 0.0);
}

}  // namespace
}  // namespace tavro::testing_routing
