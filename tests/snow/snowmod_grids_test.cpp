/*
 * Checks which grids each snow method registers in the model's grid store, that the view structs
 * point at those same grids, and that a run's state survives on disk for the next run. Each test
 * activates the rows of a grid_set for a method, fills the bindings if files are involved,
 * allocates, and then compares store, views or files. Binding comes before Allocate, and reading
 * or writing between Allocate and Free. The sets borrow the fixture's model, so each is freed
 * while the fixture is still alive.
 */
#include "snow/snowmod_grids.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/gridstore.h"
#include "core/modelobj_fixture.h"

namespace tavro {
namespace {

using test::model_fixture;

// Compared exactly with what allocation leaves outside the catchment, so it has to equal the
// model's own nodata value.
constexpr double kNodata = -9999.0;

// The fixture's 4 x 3 grid; the zone grid (record 1) is nodata at (1, 1)
// and (3, 4), so those are no catchment cells.
struct snow_grid_fixture : model_fixture {
  // The two nodata cells are set before the grid is registered, so the allocations that follow
  // already see a catchment of 10 cells out of 12.
  snow_grid_fixture() {
    zone = NewGrid(1);
    zone[1][1] = zone[3][4] = kNodata;
    model->RegisterGrid(1, "zone.asc", zone, nullptr, 1, "zonegrid_soilmodel", 0, 1, 3);
    model->SetModuleName("snow_model");
    model->SetGridFormat(false, true);
  }
  // The store entry goes first and the memory second; the other way round, record 1 would point at
  // freed memory in between.
  ~snow_grid_fixture() {
    model->ReleaseGrid(1);
    Free(zone);
  }
  // Repeats by hand the two cells the constructor blanks; change both together, or the expected
  // values no longer match the zone grid.
  static bool IsCatchment(int r, int c) { return !(r == 1 && c == 1) && !(r == 3 && c == 4); }
  grid zone = nullptr;
};

// Binds file names as the control file would: each saved grid its own name.
void NameFiles(grid_set& set) {
  // Names every row, active or not, so a file missing later is not due to a missing name.
  for (int row = 0; row < set.Size(); ++row)
    set.Binding(row).file_name = std::string(set.Declaration(row).identifier) + ".bin";
}

TEST(SnowGrids, MethodsMakeTheirRowsInRegistrationOrder) {
  // Method 1 gives the 9 basic rows and method 5 adds the two temperatures. Method 8 adds five
  // slide rows to the basic ones, but no max_deposition because that grid is said to be given.
  // Method 7 has both additions and makes max_deposition itself, 17 rows in all.
  const struct {
    int method;
    bool max_deposition_given;
    std::vector<std::string> identifiers;  // registered, in record order from 2
  } cases[] = {
      {1, false, {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total", "days_snow",
                  "snow_age", "snow_fraction", "rain_fraction", "snowcover_outflow",
                  "melt_from_snowcover"}},
      {5, false, {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total", "days_snow",
                  "snow_age", "snowtemp", "surftemp", "snow_fraction", "rain_fraction",
                  "snowcover_outflow", "melt_from_snowcover"}},
      {8, true, {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total", "days_snow",
                 "snow_age", "elev_order_row", "elev_order_col", "input_mass", "mobile_mass",
                 "deposition", "snow_fraction", "rain_fraction", "snowcover_outflow",
                 "melt_from_snowcover"}},
      {7, false, {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total", "days_snow",
                  "snow_age", "snowtemp", "surftemp", "max_deposition", "elev_order_row",
                  "elev_order_col", "input_mass", "mobile_mass", "deposition", "snow_fraction",
                  "rain_fraction", "snowcover_outflow", "melt_from_snowcover"}},
  };
  for (const auto& k : cases) {
    // A new fixture for each case starts the store again with only record 1 taken.
    snow_grid_fixture f;
    grid_set set(kSnowGridTable);
    ActivateSnowGrids(set, k.method, k.max_deposition_given);
    set.Allocate(*f.model, 1, 3);
    int index = 2;
    for (const std::string& id : k.identifiers)
      EXPECT_EQ(f.model->FindGrid(id, false), index++) << "method " << k.method << " " << id;
    // After the loop, index is one past the last expected record, 11 for the 9 rows of method 1. A
    // registered grid absent from the list would push the first free index beyond it.
    EXPECT_EQ(f.store.FirstFreeIndex(), index) << "method " << k.method;
    set.Free(*f.model);
    EXPECT_EQ(f.store.FirstFreeIndex(), 2) << "method " << k.method;
  }
}

TEST(SnowGrids, ViewsPointAtTheRegisteredGrids) {
  snow_grid_fixture f;
  grid_set set(kSnowGridTable);
  // Of the cases above, this one registers the most grids, including each one the views are
  // compared with below.
  ActivateSnowGrids(set, 7, false);
  set.Allocate(*f.model, 1, 3);
  const snow_state state = SnowStateViews(set);
  const snow_fluxes fluxes = SnowFluxViews(set);
  const snow_parameters parameters = SnowParameterViews(set);
  // Returns the grid pointer held by the store, so the comparisons below test for the same memory,
  // not for equal contents.
  const auto data = [&](const char* id) { return f.store[f.model->FindGrid(id, false)].data; };
  EXPECT_EQ(state.solid, data("snowstorage_solid"));
  EXPECT_EQ(state.liquid, data("snowstorage_liquid"));
  EXPECT_EQ(state.total, data("snow_storage_total"));
  EXPECT_EQ(state.age, data("snow_age"));
  EXPECT_EQ(state.pack_temperature, data("snowtemp"));
  EXPECT_EQ(state.surface_temperature, data("surftemp"));
  EXPECT_EQ(parameters.max_deposition, data("max_deposition"));
  EXPECT_EQ(parameters.elevation_order_row, data("elev_order_row"));
  EXPECT_EQ(parameters.elevation_order_column, data("elev_order_col"));
  EXPECT_EQ(fluxes.snow, data("snow_fraction"));
  EXPECT_EQ(fluxes.rain, data("rain_fraction"));
  EXPECT_EQ(fluxes.outflow, data("snowcover_outflow"));
  EXPECT_EQ(fluxes.melt_outflow, data("melt_from_snowcover"));
  EXPECT_EQ(fluxes.cover_days, data("days_snow"));
  EXPECT_EQ(fluxes.slide_input, data("input_mass"));
  EXPECT_EQ(fluxes.slide_mobile, data("mobile_mass"));
  EXPECT_EQ(fluxes.slide_deposition, data("deposition"));
  // Cold start: 0 on the catchment, nodata elsewhere; temperatures nodata.
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) {
      EXPECT_EQ(state.solid[r][c], snow_grid_fixture::IsCatchment(r, c) ? 0.0 : kNodata);
      EXPECT_EQ(state.pack_temperature[r][c], kNodata);
    }
  set.Free(*f.model);
}

TEST(SnowGrids, SavedStateReadBackByTheNextRun) {
  snow_grid_fixture f;
  // Temperatures of a pack below the melting point, in K.
  const auto value = [](int row, int r, int c) {
    // Sevenths have no finite binary or decimal form, so the exact comparison after reading back
    // fails if the file loses digits. A row 3 that is no temperature would hold 0.3 + 2 + 4/7,
    // about 2.871, at (2, 4).
    const bool kelvin = row == kSnowPackTemperature || row == kSnowSurfaceTemperature;
    return 0.1 * row + r + c / 7.0 + (kelvin ? 260 : 0);
  };
  {
    // End of a run: the state is written, the step amounts are not.
    grid_set run(kSnowGridTable);
    ActivateSnowGrids(run, 5, false);
    NameFiles(run);
    run.Allocate(*f.model, 1, 3);
    // The step amounts are filled as well, so their missing files show that WriteSaved passes them
    // over. Rows the method leaves out have a null grid.
    for (int row = 0; row < kSnowGridRows; ++row)
      if (grid g = run.Grid(row))
        for (int r = 1; r <= 3; ++r)
          for (int c = 1; c <= 4; ++c)
            if (snow_grid_fixture::IsCatchment(r, c)) g[r][c] = value(row, r, c);
    run.WriteSaved(*f.model);
    run.Free(*f.model);
  }
  for (const char* id : {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total",
                         "days_snow", "snow_age", "snowtemp", "surftemp"})
    EXPECT_TRUE(std::filesystem::exists(f.Path(std::string(id) + ".bin"))) << id;
  // The first four are active under method 5 but not saved; input_mass and max_deposition are not
  // made by this method at all.
  for (const char* id : {"snow_fraction", "rain_fraction", "snowcover_outflow",
                         "melt_from_snowcover", "input_mass", "max_deposition"})
    EXPECT_FALSE(std::filesystem::exists(f.Path(std::string(id) + ".bin"))) << id;

  // Next run with readgrid 1.
  grid_set next(kSnowGridTable);
  ActivateSnowGrids(next, 5, false);
  NameFiles(next);
  next.Allocate(*f.model, 1, 3);
  // Allocate has just put the cold-start values in place; reading replaces them in the saved rows
  // only.
  next.ReadSaved(*f.model);
  for (int row = 0; row < kSnowGridRows; ++row) {
    const grid g = next.Grid(row);
    if (!g) continue;
    const bool saved = kSnowGridTable[static_cast<std::size_t>(row)].saved;
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) {
        // The 0.0 case matters because the first run gave those rows other values: step amounts
        // must start afresh.
        const double expected = !snow_grid_fixture::IsCatchment(r, c) ? kNodata
                                : saved                               ? value(row, r, c)
                                                                      : 0.0;
        EXPECT_EQ(g[r][c], expected) << kSnowGridTable[static_cast<std::size_t>(row)].identifier
                                     << " " << r << "," << c;
      }
  }
  next.Free(*f.model);
}

TEST(SnowGrids, StateWrittenByWriteCodeAtTheRunEndIsReadBack) {
  // The run's own path: the state grids carry writecode 3 (current values at
  // the run end), and the next run's readgrid 1 reads those files.
  snow_grid_fixture f;
  {
    grid_set run(kSnowGridTable);
    ActivateSnowGrids(run, 1, false);
    NameFiles(run);
    // Set before Allocate, like the file names. The other rows keep their writecode, which is why
    // snow_fraction leaves no file although it has a name.
    for (int row : {kSnowSolid, kSnowLiquid, kSnowTotal, kSnowCoverDays, kSnowAge})
      run.Binding(row).writecode = 3;
    run.Allocate(*f.model, 1, 3);
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c)
        if (snow_grid_fixture::IsCatchment(r, c)) {
          // At (1, 2) the solid store is 100/3 and the age 0.5; the checks at the end repeat both
          // formulas.
          run.Grid(kSnowSolid)[r][c] = 100.0 / (r + c);
          run.Grid(kSnowAge)[r][c] = 0.25 * r * c;
        }
    f.model->SetCurrentDate({24, 31, 12, 2020});
    // Date and last pass are set before the output loop, as writecode 3 writes only at the run
    // end.
    f.model->SetLastPass(true);
    // Store index 0 marks a row without a record, since records count from 1.
    for (int row = 0; row < kSnowGridRows; ++row)
      if (run.StoreIndex(row)) f.model->WriteGridOutput(run.StoreIndex(row));
    run.Free(*f.model);
  }
  EXPECT_FALSE(std::filesystem::exists(f.Path("snow_fraction.bin")));  // writecode 0
  grid_set next(kSnowGridTable);
  ActivateSnowGrids(next, 1, false);
  NameFiles(next);
  next.Allocate(*f.model, 1, 3);
  next.ReadSaved(*f.model);
  const snow_state state = SnowStateViews(next);
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) {
      const bool in = snow_grid_fixture::IsCatchment(r, c);
      EXPECT_EQ(state.solid[r][c], in ? 100.0 / (r + c) : kNodata) << r << "," << c;
      EXPECT_EQ(state.age[r][c], in ? 0.25 * r * c : kNodata) << r << "," << c;
      EXPECT_EQ(state.liquid[r][c], in ? 0.0 : kNodata) << r << "," << c;
    }
  next.Free(*f.model);
}

}  // namespace
}  // namespace tavro
