// Snow evaporation of one cell: demands met from the snow in layer order,
// the energy-balance methods only clearing demands under snow, and the
// glacierized part meeting the same demands from its own pack.
#include "meteo/etpetr_snowevap_kernel.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace tavro {
namespace {

// One cell (row 1, column 1) with two vegetation layers.
class snow_evaporation_cell {
 public:
  // The evaporation grid starts at -1, a value no case expects as a result, so a test can tell
  // whether the kernel wrote it. Slot 0 of the layer arrays is null because layers count from 1,
  // and g.layers = 2 must match the two slots behind it.
  snow_evaporation_cell(double snow, double layer1, double layer2, double ground) {
    g.solid = Make(snow);
    g.evaporation = Make(-1);
    g.potential_evaporation = Make(ground);
    transpiration_ = {nullptr, Make(layer1), Make(layer2)};
    landuse_ = {nullptr, Make(3), Make(4)};
    g.transpiration = transpiration_.data();
    g.landuse = landuse_.data();
    g.layers = 2;
  }
  // Builds a 2 x 2 grid as row pointers into one block of four values. With indices counted from
  // 1, the tested cell x[1][1] is the last of the four; row 0 and column 0 are padding.
  grid Make(double value) {
    cells_.emplace_back(4, value);
    rows_.emplace_back(std::vector<double*>{cells_.back().data(), cells_.back().data() + 2});
    return rows_.back().data();
  }
  static double& At(grid x) { return x[1][1]; }
  double Layer(int n) const { return transpiration_[static_cast<std::size_t>(n)][1][1]; }
  // Writes the same -9999 that Run passes to the kernel, which is what marks the layer as missing;
  // the two must stay equal.
  void RemoveLayer(int n) { At(landuse_[static_cast<std::size_t>(n)]) = -9999; }
  void Run(int method) { TakeSnowEvaporation(g, method, -9999, 1, 1); }

  // Holds raw pointers into the containers below, so a copied fixture would still point at the
  // grids of the one it was copied from.
  snow_evaporation_grids g;

 private:
  // Owns the values and row pointers behind each grid from Make, which therefore stay valid only
  // as long as the fixture lives.
  std::deque<std::vector<double>> cells_;
  std::deque<std::vector<double*>> rows_;
  std::vector<grid> transpiration_;
  std::vector<grid> landuse_;
};

double& At(grid x) { return snow_evaporation_cell::At(x); }

TEST(SnowEvaporationCell, DemandsMetInTurnFromTheSnow) {
  // In the first case layer 1 takes 2 of the 3 mm, layer 2 gets the last 1 and keeps a demand of
  // 1, and the ground gets nothing. In the dew case -0.5 raises the snow from 1 to 1.5, then 1 and
  // 0.2 leave 0.3; the net taken is 0.7.
  struct take_case {
    std::string name;
    double snow, layer1, layer2, ground;
    double taken, layer1_after, layer2_after, ground_after, snow_after;
  } cases[] = {
      {"3 mm against 2, 2 and 1", 3, 2, 2, 1, 3, 0, 1, 1, 0},
      {"enough for all", 10, 2, 2, 1, 5, 0, 0, 0, 5},
      {"no snow", 0, 2, 2, 1, 0, 2, 2, 1, 0},
      {"dew adds to the snow", 1, -0.5, 1, 0.2, 0.7, 0, 0, 0, 0.3},
  };
  for (int method : {1, 2, 3, 4, 8, 9, 10, 12, 13, 14}) {
    for (const auto& k : cases) {
      // Run changes snow and demands in place, so each method and case needs a fresh cell.
      snow_evaporation_cell cell(k.snow, k.layer1, k.layer2, k.ground);
      cell.Run(method);
      EXPECT_NEAR(At(cell.g.evaporation), k.taken, 1e-12) << k.name << ", method " << method;
      EXPECT_NEAR(cell.Layer(1), k.layer1_after, 1e-12) << k.name;
      EXPECT_NEAR(cell.Layer(2), k.layer2_after, 1e-12) << k.name;
      EXPECT_NEAR(At(cell.g.potential_evaporation), k.ground_after, 1e-12) << k.name;
      EXPECT_NEAR(At(cell.g.solid), k.snow_after, 1e-12) << k.name;
      // What the snow gave is what the demands lost.
      EXPECT_NEAR(k.snow - At(cell.g.solid), At(cell.g.evaporation), 1e-12) << k.name;
    }
  }
}

TEST(SnowEvaporationCell, MissingLayerHasNoDemand) {
  snow_evaporation_cell cell(3, 2, 2, 1);
  cell.RemoveLayer(1);
  cell.Run(1);
  // Had layer 1 still counted, it would have used 2 of the 3 mm, leaving layer 2 and the ground
  // with a demand of 1 each.
  EXPECT_DOUBLE_EQ(cell.Layer(1), 2.0);  // untouched
  EXPECT_DOUBLE_EQ(cell.Layer(2), 0.0);
  EXPECT_DOUBLE_EQ(At(cell.g.potential_evaporation), 0.0);
  EXPECT_DOUBLE_EQ(At(cell.g.solid), 0.0);
}

TEST(SnowEvaporationCell, EnergyBalanceMethodsOnlyClearDemandsUnderSnow) {
  // Together with the methods of the first test these cover 1 to 14.
  for (int method : {5, 6, 7, 11}) {
    snow_evaporation_cell covered(4, 2, 2, 1);
    covered.Run(method);
    EXPECT_DOUBLE_EQ(covered.Layer(1) + covered.Layer(2), 0.0) << method;
    EXPECT_DOUBLE_EQ(At(covered.g.potential_evaporation), 0.0);
    EXPECT_DOUBLE_EQ(At(covered.g.solid), 4.0);        // the snow model takes it
    EXPECT_DOUBLE_EQ(At(covered.g.evaporation), -1.0);  // left to the snow model

    snow_evaporation_cell bare(0, 2, 2, 1);
    bare.Run(method);
    EXPECT_DOUBLE_EQ(bare.Layer(1) + bare.Layer(2), 4.0) << method;
    EXPECT_DOUBLE_EQ(At(bare.g.potential_evaporation), 1.0);
  }
}

TEST(SnowEvaporationCell, GlacierPartMeetsTheSameDemandsFromItsOwnPack) {
  // Each part meets the full demands of 2, 2 and 1, unweighted by the fraction: at g 0.4 the packs
  // give 3 and 5. The demand left is that of the part without glacier, so layer 2 keeps 1 there,
  // but its whole 2 at g 1.
  struct glacier_case {
    std::string name;
    double fraction, snow, glacier_snow;
    bool with_glacier_pack;
    double taken, taken_glacier, snow_after, glacier_after, layer2_after;
  } cases[] = {
      {"g 0.4: both parts", 0.4, 3, 5, true, 3, 5, 0, 0, 1},
      {"g 0.4: ample glacier snow", 0.4, 3, 8, true, 3, 5, 0, 3, 1},
      {"g 1: glacier only", 1, 3, 5, true, 0, 5, 3, 0, 2},
      {"ice_firn code 2 counts as 1", 2, 3, 5, true, 0, 5, 3, 0, 2},
      {"negative fraction counts as 0", -0.5, 3, 5, true, 3, 0, 0, 5, 1},
      {"no glacier pack: as without glacier", 1, 3, 5, false, 3, 0, 0, 5, 1},
  };
  for (const auto& k : cases) {
    snow_evaporation_cell cell(k.snow, 2, 2, 1);
    cell.g.glacier_fraction = cell.Make(k.fraction);
    const grid glacier_snow = cell.Make(k.glacier_snow);
    const grid glacier_taken = cell.Make(-1);
    // The fraction is set in every case, but the glacier grids only here; the last case thus shows
    // that a fraction of 1 without a pack changes nothing.
    if (k.with_glacier_pack) {
      cell.g.solid_glacier = glacier_snow;
      cell.g.evaporation_glacier = glacier_taken;
    }
    cell.Run(2);
    EXPECT_NEAR(At(cell.g.evaporation), k.taken, 1e-12) << k.name;
    EXPECT_NEAR(At(cell.g.solid), k.snow_after, 1e-12) << k.name;
    EXPECT_NEAR(At(glacier_snow), k.glacier_after, 1e-12) << k.name;
    if (k.with_glacier_pack) {
      EXPECT_NEAR(At(glacier_taken), k.taken_glacier, 1e-12) << k.name;
    }
    EXPECT_NEAR(cell.Layer(2), k.layer2_after, 1e-12) << k.name;
  }
}

}  // namespace
}  // namespace tavro
