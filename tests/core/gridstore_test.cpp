/*
 * Checks how grids are put into the numbered records of a store, found there by identifier and
 * taken out again. Registering through the fixture's model fills the record, splits the write code
 * into output settings and allocates the accumulators these ask for; the tests then read the
 * record directly through f.store. The data grid stays the caller's and is freed by the test,
 * while the accumulators belong to the record and go with a release, a second registration or the
 * store itself. Refused calls are checked by their error code and, mostly, by the logged text.
 */
#include "core/gridstore.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/modelobj_fixture.h"

namespace tavro {
namespace {

using test::ErrorCode;
using test::model_fixture;

// Indexes start at 1, so the sample takes both ends and the middle of the 1000 records. The
// counters that start at -1 and the step counter at 1.0 are not zero-initialised values, so a
// plain clearing of the record would not pass here.
TEST(GridStore, FreshRecordsCarryTheirStartValues) {
  grid_store store;
  for (int i : {1, 500, 1000}) {
    const grid_record& r = store[i];
    EXPECT_FALSE(r.in_use);
    EXPECT_EQ(r.levels, 1);
    EXPECT_EQ(r.step_counter, 1.0);
    EXPECT_EQ(r.period_count, -1);
    EXPECT_EQ(r.periods_counted, -1);
    EXPECT_TRUE(r.persistent);
    EXPECT_EQ(r.read_code, 1);
  }
  EXPECT_EQ(store.FirstFreeIndex(), 1);
}

// The decimal digits are read from the right: current value, sum, minimum/maximum, vegper. For
// 1321 that gives current 1, sum 2, digit 3 = 3 for both minimum and maximum, and vegper 1. Digit
// 3 = 1 asks for the minimum alone (121), 2 for the maximum alone (208).
TEST(GridStore, WritecodeDigits) {
  const struct {
    int writecode;
    int current, sum, min, max, vegper;
  } cases[] = {
      {1321, 1, 2, 1, 1, 1}, {121, 1, 2, 1, 0, 0}, {208, 8, 0, 0, 1, 0},
      {50, 0, 5, 0, 0, 0},   {2000, 0, 0, 0, 0, 2}, {0, 0, 0, 0, 0, 0},
      {401, 1, 0, 0, 0, 0},  // digit 3 = 4: neither minimum nor maximum
  };
  model_fixture f;
  grid data = f.NewGrid(1);
  // Every case registers over record 3 without a release in between, so the expectations also
  // prove that nothing of the previous case survives: 121 must find no maximum although 1321 has
  // just made one.
  for (const auto& c : cases) {
    // Code 8 writes at once: give it a name in the scratch directory.
    f.model->RegisterGrid(3, "g" + std::to_string(c.writecode), data, nullptr, 1, "g",
                          c.writecode, 1, 3);
    const grid_record& r = f.store[3];
    EXPECT_EQ(r.current_output_code, c.current) << c.writecode;
    EXPECT_EQ(r.sum_code, c.sum) << c.writecode;
    EXPECT_EQ(r.min_flag, c.min) << c.writecode;
    EXPECT_EQ(r.max_flag, c.max) << c.writecode;
    EXPECT_EQ(r.vegper_code, c.vegper) << c.writecode;
    // One accumulator for each aggregate asked for, named after the file.
    EXPECT_EQ(r.sum != nullptr, c.sum != 0) << c.writecode;
    EXPECT_EQ(r.minimum != nullptr, c.min != 0) << c.writecode;
    EXPECT_EQ(r.maximum != nullptr, c.max != 0) << c.writecode;
    EXPECT_EQ(r.vegper != nullptr, c.vegper != 0) << c.writecode;
    if (r.sum) {
      EXPECT_EQ(r.sum_file_name, r.file_name);
    }
    // Code 8 runs the output by write code once at registration, which
    // counts one step and starts the maximum with the data (all 1).
    const double registered_steps = c.current == 8 ? 1.0 : 0.0;
    if (r.maximum) {
      EXPECT_EQ(r.max_file_name, r.file_name);
      EXPECT_EQ(r.maximum[3][4], registered_steps);  // rows 1..3, columns 1..4 exist
    }
    // A fresh record holds 1.0 here, so registration itself sets the counter back to 0; the output
    // run of code 8 then brings it to 1.
    EXPECT_EQ(r.step_counter, registered_steps);
  }
  f.model->ReleaseGrid(3);
  f.Free(data);
}

TEST(GridStore, RegisterFillsTheRecord) {
  model_fixture f;
  grid data = f.NewGrid(2);
  f.model->RegisterGrid(4, "dir/etp.asc", data, nullptr, 1, "evaporation", 0, 1, 3);
  const grid_record& r = f.store[4];
  EXPECT_TRUE(r.in_use);
  EXPECT_EQ(r.file_name, "dir/etp.asc");
  EXPECT_EQ(r.output_name, "dir/etp.asc");
  EXPECT_TRUE(r.output_name_owned);
  EXPECT_EQ(r.identifier, "evaporation");
  // The record holds the caller's pointer, not a copy, so the grid must outlive its use through
  // the store.
  EXPECT_EQ(r.data, data);
  EXPECT_EQ(r.first_row, 1);
  EXPECT_EQ(r.last_row, 3);
  // An output name given before the registration is kept.
  f.store[5].output_name = "outname.asc";
  f.model->RegisterGrid(5, "in.asc", data, nullptr, 1, "standard", 0, 1, 3);
  EXPECT_EQ(f.store[5].output_name, "outname.asc");
  // Records 4 and 5 are in use, yet the search begins at the low end and finds 1: registering at a
  // chosen index does not take up the free ones below it.
  EXPECT_EQ(f.store.FirstFreeIndex(), 1);
  f.Free(data);
}

// Record 1000 exists in the store but is refused for registration, which leaves 999 as the highest
// usable index.
TEST(GridStore, NoFreeRecord) {
  model_fixture f;
  EXPECT_EQ(ErrorCode([&] {
              f.model->RegisterGrid(1000, "x", nullptr, nullptr, 1, "x", 0, 1, 3);
            }),
            12);
  EXPECT_TRUE(f.HasEntry(kFatal, "no free grid in memory,(max. 1000)!")) << f.Log();
}

TEST(GridStore, LookupsSeeEveryRegisteredRecord) {
  model_fixture f;
  grid data = f.NewGrid(1);
  stack layers = f.model->AllocateMatrix3D(1, 3, 1, 4, 2, 3);
  f.model->RegisterGrid(1, "zone.asc", data, nullptr, 1, "zonegrid", 0, 1, 3);
  f.model->RegisterGrid(2, "dem.asc", data, nullptr, 1, "dem", 0, 1, 3);
  f.model->RegisterGrid(3, "soil.stk", nullptr, layers, 3, "soil_moisture", 0, 1, 3);  // stack only
  f.model->RegisterGrid(4, "late.asc", nullptr, nullptr, 1, "late", 0, 1, 3);  // data set later
  f.model->RegisterGrid(5, "temp.asc", data, nullptr, 1, "temperature", 0, 1, 3);
  // A stack-only record or one whose data is not yet set hides nothing.
  EXPECT_EQ(f.model->FindGrid("temperature", true), 5);
  EXPECT_EQ(f.model->FindGrid("temperature", false), 5);
  EXPECT_EQ(f.model->RequireGrid("temperature"), 5);
  // With names_only false a record without data is skipped, never returned.
  EXPECT_EQ(f.model->FindGrid("soil_moisture", true), 3);
  EXPECT_EQ(f.model->FindGrid("soil_moisture", false), 0);
  EXPECT_EQ(f.model->FindGrid("late", false), 0);
  // Two records now share an identifier. A search by name alone stops at the lower index, 4, while
  // the search that wants data passes over it and reaches 6.
  f.model->RegisterGrid(6, "late2.asc", data, nullptr, 1, "late", 0, 1, 3);
  EXPECT_EQ(f.model->FindGrid("late", true), 4);
  EXPECT_EQ(f.model->FindGrid("late", false), 6);
  EXPECT_EQ(f.model->FindGrid("Temperature", true), 0);  // case-sensitive
  f.Free(data);
  f.Free(layers);
}

TEST(GridStore, ReleasedRecordHidesNothingAndIsReusedFirst) {
  model_fixture f;
  grid data = f.NewGrid(1);
  for (int i = 1; i <= 10; ++i)
    f.model->RegisterGrid(i, "g" + std::to_string(i), data, nullptr, 1, "id" + std::to_string(i),
                          0, 1, 3);
  f.model->ReleaseGrid(4);
  // The search must go on past the free record 4 instead of taking it for the end of the list.
  for (int i = 5; i <= 10; ++i) EXPECT_EQ(f.model->FindGrid("id" + std::to_string(i), false), i);
  EXPECT_EQ(f.model->FindGrid("id4", true), 0);
  EXPECT_EQ(f.store.FirstFreeIndex(), 4);
  // 1001 lies just above the last record, and 0 is what FindGrid returns for a name it does not
  // find, so releasing the result of a failed lookup does nothing.
  f.model->ReleaseGrid(1001);  // ignored
  f.model->ReleaseGrid(0);
  f.Free(data);
}

TEST(GridStore, ReleaseClearsEverythingOfTheOldGrid) {
  model_fixture f;
  grid data = f.NewGrid(1);
  f.store[7].output_name = "special_out.asc";  // as a standard grid's "outname"
  f.model->RegisterGrid(7, "old.asc", data, nullptr, 1, "old", 1321, 1, 3);
  // The reference is used across the release and the next registration, which relies on records
  // staying in place in the store.
  grid_record& r = f.store[7];
  // Registration was not asked for these values; they are set by hand so that the release has
  // something to clear beyond what RegisterGrid filled in.
  r.statcode = 12;
  r.stat_file_name = "old.stat";
  r.repeat_counter = 3;
  r.step_counter = 17;
  f.model->ReleaseGrid(7);
  EXPECT_FALSE(r.in_use);
  EXPECT_TRUE(r.output_name.empty());
  EXPECT_TRUE(r.file_name.empty());
  EXPECT_TRUE(r.identifier.empty());
  EXPECT_EQ(r.statcode, 0);
  EXPECT_TRUE(r.stat_file_name.empty());
  EXPECT_EQ(r.repeat_counter, 0);
  EXPECT_EQ(r.sum, nullptr);
  EXPECT_EQ(r.minimum, nullptr);
  EXPECT_EQ(r.maximum, nullptr);
  EXPECT_EQ(r.vegper, nullptr);
  EXPECT_EQ(r.current_output_code, 0);
  // A grid registered later here writes under its own name.
  f.model->RegisterGrid(7, "new.asc", data, nullptr, 1, "new", 1, 1, 3);
  // A name already present is kept by registration, so without the clearing in ReleaseGrid the new
  // grid would be written to special_out.asc.
  EXPECT_EQ(r.output_name, "new.asc");
  f.Free(data);
}

TEST(GridStore, ReRegisteringDoesNotLeakAccumulators) {
  // Run under the sanitizer or valgrind job: the accumulators of the first
  // registration must be freed by the second, and the store frees what is
  // left when it goes.
  model_fixture f;
  grid data = f.NewGrid(1);
  // 1320 asks for sum, minimum, maximum and vegper, so four accumulators are at stake in the
  // second registration.
  f.model->RegisterGrid(3, "a.asc", data, nullptr, 1, "a", 1320, 1, 3);
  grid first_sum = f.store[3].sum;
  f.model->RegisterGrid(3, "a.asc", data, nullptr, 1, "a", 1320, 1, 3);
  // The new sum is not compared with the old pointer, because the allocator may hand out the freed
  // address again.
  EXPECT_NE(f.store[3].sum, nullptr);
  (void)first_sum;
  f.Free(data);
}

TEST(GridStore, RequireGridMissing) {
  model_fixture f;
  EXPECT_EQ(ErrorCode([&] { f.model->RequireGrid("precipitation"); }), 33);
  EXPECT_TRUE(f.HasEntry(
      kFatal,
      "\n---------------- !!! ERROR !!!  --------------------------\nprecipitation not found in "
      "memory,\nThese data are needed within testmodule \nif they are interpolated data, please "
      "specify an interpolator for\nprecipitation in the control file or read it in as a "
      "standardfile,\n-----------------------------------------------------------\n"))
      << f.Log();
}

TEST(GridStore, RequireOneOfGrids) {
  model_fixture f;
  grid data = f.NewGrid(1);
  f.model->RegisterGrid(1, "c.asc", data, nullptr, 1, "c", 0, 1, 3);
  f.model->RegisterGrid(2, "b.asc", data, nullptr, 1, "b", 0, 1, 3);
  // The argument order decides, not the order in the store.
  EXPECT_EQ(f.model->RequireOneOfGrids("a", "b", "c"), 2);
  EXPECT_EQ(f.model->RequireOneOfGrids("a", "c", "b"), 1);
  EXPECT_EQ(f.model->RequireOneOfFourGrids("x", "y", "z", "b"), 2);
  EXPECT_EQ(ErrorCode([&] { f.model->RequireOneOfGrids("p", "q", "r"); }), 33);
  // The text is matched letter for letter, line breaks included, and the names must appear in both
  // places.
  EXPECT_NE(f.Log().find("Wether p, q or r \nwhere found in memory,\nOne of these data sets has "
                         "to be present within testmodule \nIf the data are to be interpolated, "
                         "please specify an interpolatior for\np, q or r in the control file,\n"
                         "or read it as a standard grid \n"),
            std::string::npos)
      << f.Log();
  EXPECT_EQ(ErrorCode([&] { f.model->RequireOneOfFourGrids("p", "q", "r", "s"); }), 33);
  EXPECT_NE(f.Log().find("Wether p, q, r or s \nwhere"), std::string::npos);
  EXPECT_NE(f.Log().find("interpolatior for\np, q, r or s in the control file"), std::string::npos);
  f.Free(data);
}

TEST(GridStore, WritecodeEightWritesAtRegistrationButNeverANullGrid) {
  model_fixture f;
  f.model->SetGridFormat(true, false);
  // Code 8 asks for output at once, but there is no data yet, so the registration must pass
  // without writing a file.
  f.model->RegisterGrid(3, "empty", nullptr, nullptr, 1, "empty", 8, 1, 3);
  EXPECT_FALSE(std::filesystem::exists(f.Path("empty.filled")));
  grid data = f.NewGrid(4.5);
  f.model->RegisterGrid(4, "full", data, nullptr, 1, "full", 208, 1, 3);
  // An assertion that ends the test, since reading the file back makes no sense if it was not
  // written.
  ASSERT_TRUE(std::filesystem::exists(f.Path("full.filled")));
  grid back = nullptr;
  f.model->ReadGrid("full.filled", back, 0, true, false, 0, false);
  // 4.5 has a short exact decimal form, so the ASCII round trip can be compared without a
  // tolerance.
  EXPECT_EQ(back[3][4], 4.5);
  f.Free(back);
  f.Free(data);
}

}  // namespace
}  // namespace tavro
