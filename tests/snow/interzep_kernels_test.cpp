// Interception kernels alone: capacity, filling with overflow and the
// evaporation limits, each against a hand calculation.
#include "snow/interzep_kernels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavro {
namespace {

// Small tables of literals are run through the fill and evaporation kernels, while two shorter
// tests cover the lookups that supply their limit and capacity. The kernels work on plain numbers,
// so no grid, section text or model has to be set up, and no test depends on another. Besides the
// expected values, the loops check relations between inputs and results, such as water in
// equalling water held plus water let through.
TEST(InterceptionKernels, MethodCodesChooseTheLimit) {
  EXPECT_EQ(InterceptionLimitOf(1), interception_limit::kPotentialTranspiration);
  EXPECT_EQ(InterceptionLimitOf(11), interception_limit::kPotentialTranspiration);
  EXPECT_EQ(InterceptionLimitOf(2), interception_limit::kPotentialInterceptionEvaporation);
  EXPECT_EQ(InterceptionLimitOf(12), interception_limit::kPotentialInterceptionEvaporation);
  for (int code : {0, 3, 10, 13, -1})
    EXPECT_EQ(InterceptionLimitOf(code), interception_limit::kNone);
}

TEST(InterceptionKernels, CapacityFromTheEntryOrFromHmax) {
  EXPECT_DOUBLE_EQ(InterceptionCapacity(-1, 0.5, 2), 1.0);  // no entry value: hmax x LAI
  EXPECT_DOUBLE_EQ(InterceptionCapacity(0.3, 0.5, 2), 0.6);
  // An entry of 0 is a real value, unlike the negative one above: it gives no capacity instead of
  // falling back to hmax x LAI.
  EXPECT_DOUBLE_EQ(InterceptionCapacity(0, 0.5, 2), 0.0);
}

struct fill_case {
  std::string name;
  double storage, input, cover, capacity;
  // Overflow is already part of throughfall: with 4 mm and cover 0.8, 0.8 through the gaps plus
  // 2.2 over gives 3.
  double expect_storage, expect_throughfall, expect_overflow;
};

TEST(InterceptionKernels, FillAndOverflowByHand) {
  const std::vector<fill_case> cases = {
      // LAI 2, cover 1, hmax 0.5, 3 mm: 1 mm held, 2 mm overflow.
      {"full cover overflows", 0, 3, 1, 1, 1, 2, 2},
      // LAI 2, cover 0.8, 4 mm: 0.8 through the gaps, 3.2 on the leaves, 2.2 over.
      {"partial cover", 0, 4, 0.8, 1, 1, 3, 2.2},
      {"below capacity", 0.1, 0.5, 0.5, 1, 0.35, 0.25, 0},
      {"capacity 0: all falls through", 0, 2, 0.7, 0, 0, 2, 1.4},
      {"cover 0: storage only keeps", 0.4, 2, 0, 1, 0.4, 2, 0},
      {"no input", 0.4, 0, 1, 1, 0.4, 0, 0},
  };
  for (const fill_case& c : cases) {
    const canopy_fill f = FillCanopy(c.storage, c.input, c.cover, c.capacity);
    EXPECT_NEAR(f.storage, c.expect_storage, 1e-12) << c.name;
    EXPECT_NEAR(f.throughfall, c.expect_throughfall, 1e-12) << c.name;
    EXPECT_NEAR(f.overflow, c.expect_overflow, 1e-12) << c.name;
    // Adding f.overflow here would count that water twice.
    EXPECT_NEAR(c.storage + c.input, f.storage + f.throughfall, 1e-12) << c.name;
  }
}

struct evaporation_case {
  std::string name;
  int method;
  double storage, pt, pie;
  double expect_storage, expect_evaporation, expect_pt;
};

// Evaporation may exceed the transpiration potential under codes 2 and 12: with pt 0.1 and pie
// 0.3, 0.3 evaporates but pt drops only by 0.1, to 0. Codes 1 and 11 ignore pie, hence the 9 in
// their rows.
TEST(InterceptionKernels, EvaporationLimitsByHand) {
  const std::vector<evaporation_case> cases = {
      {"transpiration limits", 1, 1.0, 0.2, 9, 0.8, 0.2, 0.0},
      {"storage limits", 11, 0.1, 0.3, 9, 0.0, 0.1, 0.2},
      {"interception potential limits", 2, 1.0, 0.5, 0.3, 0.7, 0.3, 0.2},
      {"reduction at most the transpiration", 12, 1.0, 0.1, 0.3, 0.7, 0.3, 0.0},
      {"storage limits method 2", 2, 0.2, 0.5, 0.3, 0.0, 0.2, 0.3},
      {"other code: nothing", 3, 1.0, 0.5, 0.3, 1.0, 0.0, 0.5},
      {"negative potential: nothing, stays", 1, 1.0, -0.2, 9, 1.0, 0.0, -0.2},
      {"nodata potential: nothing", 2, 1.0, -9999, -9999, 1.0, 0.0, -9999},
      {"empty storage", 1, 0.0, 0.4, 9, 0.0, 0.0, 0.4},
  };
  for (const evaporation_case& c : cases) {
    const canopy_evaporation e =
        EvaporateCanopy(InterceptionLimitOf(c.method), c.storage, c.pt, c.pie);
    EXPECT_NEAR(e.storage, c.expect_storage, 1e-12) << c.name;
    EXPECT_NEAR(e.evaporation, c.expect_evaporation, 1e-12) << c.name;
    EXPECT_NEAR(e.pot_transpiration, c.expect_pt, 1e-12) << c.name;
    EXPECT_NEAR(e.reduction, c.pt - c.expect_pt, 1e-12) << c.name;
    // Compared without tolerance, since even a rounding excess would evaporate more than is
    // stored.
    EXPECT_LE(e.evaporation, c.storage) << c.name;
    EXPECT_GE(e.storage, 0.0) << c.name;
  }
}

}  // namespace
}  // namespace tavro
