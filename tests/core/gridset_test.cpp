#include "core/gridset.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <limits>

#include "core/modelobj_fixture.h"

namespace tavro {
namespace {

using test::ErrorCode;
using test::model_fixture;

constexpr double kNodata = -9999.0;

enum : int { kStore, kOutflow, kOwn, kLayers, kSkipped, kTemperature, kRowCount };

constexpr std::array<grid_declaration, kRowCount> kTable{{
    {"store_water", "mm", grid_kind::kState, 0, true},
    {"outflow", "mm", grid_kind::kFlux, 0, false},
    {"", "1", grid_kind::kParameter, 0, false},  // the module's own, not registered
    {"layer_water", "mm", grid_kind::kState, 2, true},
    {"not_made", "mm", grid_kind::kFlux, 0, false},
    {"pack_temperature", "K", grid_kind::kState, 0, true, grid_start::kNodata, false, 273.16},
}};

// The fixture's 4 x 3 grid with a catchment: row 1 columns 2..4, row 2 all,
// row 3 columns 1..2, and a zone grid (record 1) whose cell (2, 3) is nodata.
struct catchment : model_fixture {
  catchment() {
    ranges[1] = {2, 4};
    ranges[2] = {1, 4};
    ranges[3] = {1, 2};
    model->SetColumnRanges(ranges);
    zone = NewGrid(1);
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c)
        if (!IsCatchment(r, c)) zone[r][c] = kNodata;
    model->RegisterGrid(1, "zone.asc", zone, nullptr, 1, "zonegrid", 0, 1, 3);
  }
  ~catchment() {
    model->ReleaseGrid(1);
    Free(zone);
  }
  bool IsCatchment(int r, int c) const {
    return c >= ranges[r].first && c <= ranges[r].last && !(r == 2 && c == 3);
  }
  void Bind(grid_set& set, const std::string& suffix = "") {
    set.Binding(kStore).file_name = "store" + suffix;
    set.Binding(kStore).writecode = 11;  // current value and sum: one accumulator
    set.Binding(kOutflow).file_name = "outflow" + suffix;
    set.Binding(kOwn).file_name = "own" + suffix;
    set.Binding(kLayers).file_name = "layers" + suffix;
    set.Binding(kTemperature).file_name = "temp" + suffix;
    set.Binding(kSkipped).active = false;
  }

  column_range ranges[4];
  grid zone = nullptr;
};

TEST(GridSet, MadeRegisteredAndFreed) {
  catchment f;
  grid_set set(kTable);
  f.Bind(set);
  set.Allocate(*f.model, 1, 3);

  // Registered rows take the free records in table order: record 1 is the zone.
  const struct {
    int row;
    const char* identifier;
    int index;
  } registered[] = {{kStore, "store_water", 2},
                    {kOutflow, "outflow", 3},
                    {kLayers, "layer_water", 4},
                    {kTemperature, "pack_temperature", 5}};
  for (const auto& g : registered) {
    EXPECT_EQ(set.StoreIndex(g.row), g.index) << g.identifier;
    EXPECT_EQ(f.model->FindGrid(g.identifier, true), g.index) << g.identifier;
    const grid_record& record = f.store[g.index];
    EXPECT_EQ(record.data, set.Grid(g.row)) << g.identifier;
    EXPECT_EQ(record.layers, set.Stack(g.row)) << g.identifier;
    EXPECT_EQ(record.first_row, 1);
    EXPECT_EQ(record.last_row, 3);
  }
  EXPECT_EQ(f.store[2].file_name, "store");
  EXPECT_NE(f.store[2].sum, nullptr);  // writecode 11 reached the record
  EXPECT_EQ(f.store[4].levels, 2);
  EXPECT_NE(set.Grid(kOwn), nullptr);
  EXPECT_EQ(set.StoreIndex(kOwn), 0);
  EXPECT_EQ(set.Grid(kSkipped), nullptr);
  EXPECT_EQ(f.model->FindGrid("not_made", true), 0);

  // Start content: 0 on catchment cells, nodata elsewhere; all nodata for
  // the row that starts so.
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) {
      const double cold = f.IsCatchment(r, c) ? 0.0 : kNodata;
      EXPECT_EQ(set.Grid(kStore)[r][c], cold) << r << "," << c;
      EXPECT_EQ(set.Grid(kOwn)[r][c], cold) << r << "," << c;
      EXPECT_EQ(set.Grid(kTemperature)[r][c], kNodata) << r << "," << c;
      for (int l = 0; l <= 2; ++l) EXPECT_EQ(set.Stack(kLayers)[r][c][l], cold);
    }

  set.Free(*f.model);
  for (const auto& g : registered) {
    EXPECT_FALSE(f.store[g.index].in_use) << g.identifier;
    EXPECT_EQ(f.model->FindGrid(g.identifier, true), 0) << g.identifier;
  }
  EXPECT_EQ(f.store[2].sum, nullptr);
  EXPECT_EQ(f.store.FirstFreeIndex(), 2);
  EXPECT_EQ(set.Grid(kStore), nullptr);
  EXPECT_FALSE(set.Allocated());
  set.Free(*f.model);  // twice is harmless

  // Made again after the free, now over rows 2..3 only.
  set.Allocate(*f.model, 2, 3);
  EXPECT_EQ(set.Grid(kStore)[1], nullptr);
  EXPECT_EQ(set.Grid(kStore)[3][2], 0.0);
  EXPECT_EQ(f.store[2].first_row, 2);
  set.Free(*f.model);
}

TEST(GridSet, StackLevelsGivenAtRunTime) {
  static constexpr grid_declaration kRows[] = {
      {"firn", "mm", grid_kind::kState, kLevelsAtRunTime, true}};
  catchment f;
  grid_set set(kRows);
  set.Binding(0).levels = 5;
  set.Allocate(*f.model, 1, 3);
  EXPECT_EQ(set.Entry(0).last_level, 5);
  set.Stack(0)[3][2][5] = 1.5;  // the last level exists
  EXPECT_EQ(f.store[set.StoreIndex(0)].levels, 5);
  set.Free(*f.model);

  // Without levels the set is not made and leaves nothing behind.
  set.Binding(0).levels = 0;
  EXPECT_EQ(ErrorCode([&] { set.Allocate(*f.model, 1, 3); }), 17);
  EXPECT_TRUE(f.HasEntry(kFatal, "no levels given for the stack firn of testmodule")) << f.Log();
  EXPECT_FALSE(set.Allocated());
  EXPECT_EQ(f.model->FindGrid("firn", true), 0);
}

TEST(GridSet, NoFreeRecordUndoesEverything) {
  catchment f;
  grid spare = f.NewGrid(0);
  // Leave exactly two free records (998, 999): the third registration fails.
  for (int i = 2; i < 998; ++i) f.store[i].in_use = true;
  grid_set set(kTable);
  f.Bind(set);
  EXPECT_EQ(ErrorCode([&] { set.Allocate(*f.model, 1, 3); }), 12);
  EXPECT_FALSE(set.Allocated());
  EXPECT_FALSE(f.store[998].in_use);
  EXPECT_FALSE(f.store[999].in_use);
  EXPECT_EQ(f.store[998].sum, nullptr);  // the accumulator of "store_water" is gone
  for (int i = 2; i < 998; ++i) f.store[i].in_use = false;
  f.Free(spare);
}

// Distinct values that single precision cannot hold exactly.
double Value(int r, int c, int l = 0) { return 1.0 / 3.0 + 10.0 * r + c + 0.001 * l; }

void FillSaved(grid_set& set, const catchment& f) {
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) {
      if (!f.IsCatchment(r, c)) continue;
      set.Grid(kStore)[r][c] = Value(r, c);
      set.Grid(kTemperature)[r][c] = 260 + Value(r, c);
      set.Grid(kOutflow)[r][c] = 7;
      for (int l = 0; l <= 2; ++l) set.Stack(kLayers)[r][c][l] = Value(r, c, l);
    }
}

// A saved grid is a restart's state: in every format of the run it reads
// back to the last bit (ASCII in round-trip text, binary always doubles),
// although single floats or six digits could not hold these values.
TEST(GridSet, SavedGridsReadBackExactly) {
  const struct {
    const char* name;
    bool ascii, as_double;
  } formats[] = {{"double", false, true}, {"single", false, false}, {"ascii", true, false}};
  for (const auto& format : formats) {
    catchment f;
    f.model->SetGridFormat(format.ascii, format.as_double);
    {
      grid_set saved(kTable);
      f.Bind(saved);
      saved.Allocate(*f.model, 1, 3);
      FillSaved(saved, f);
      saved.WriteSaved(*f.model);
      saved.Free(*f.model);
    }
    // Only the saved rows are written.
    EXPECT_TRUE(std::filesystem::exists(f.Path("store"))) << format.name;
    EXPECT_TRUE(std::filesystem::exists(f.Path("layers"))) << format.name;
    EXPECT_TRUE(std::filesystem::exists(f.Path("temp"))) << format.name;
    EXPECT_FALSE(std::filesystem::exists(f.Path("outflow"))) << format.name;
    EXPECT_FALSE(std::filesystem::exists(f.Path("own"))) << format.name;

    grid_set restored(kTable);
    f.Bind(restored);
    restored.Allocate(*f.model, 1, 3);
    restored.ReadSaved(*f.model);
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) {
        const bool in = f.IsCatchment(r, c);
        EXPECT_EQ(restored.Grid(kStore)[r][c], in ? Value(r, c) : kNodata)
            << format.name << " " << r << "," << c;
        EXPECT_EQ(restored.Grid(kTemperature)[r][c], in ? 260 + Value(r, c) : kNodata)
            << format.name << " " << r << "," << c;
        EXPECT_EQ(restored.Grid(kOutflow)[r][c], in ? 0.0 : kNodata);  // not saved: cold
        for (int l = 0; l <= 2; ++l)
          EXPECT_EQ(restored.Stack(kLayers)[r][c][l], in ? Value(r, c, l) : kNodata)
              << format.name << " " << r << "," << c << "," << l;
      }
    restored.Free(*f.model);
  }
}

TEST(GridSet, HolesOfASavedGridAreFilledByTheRowsRule) {
  catchment f;
  f.model->SetGridFormat(false, true);
  grid_set set(kTable);
  f.Bind(set);
  set.Allocate(*f.model, 1, 3);
  FillSaved(set, f);
  set.Grid(kStore)[3][1] = kNodata;        // neighbours fill it
  set.Grid(kTemperature)[3][1] = kNodata;  // takes the row's fill value
  set.WriteSaved(*f.model);
  set.Free(*f.model);

  set.Allocate(*f.model, 1, 3);
  set.ReadSaved(*f.model);
  // The first valid neighbour from the top: rows 2..4, in row 2 column 1.
  EXPECT_EQ(set.Grid(kStore)[3][1], Value(2, 1));
  EXPECT_EQ(set.Grid(kTemperature)[3][1], 273.16);
  set.Free(*f.model);
}

TEST(GridSet, SavedStackOfOtherLevelsIsRefused) {
  static constexpr grid_declaration kDeeper[] = {
      {"layer_water", "mm", grid_kind::kState, 3, true}};
  catchment f;
  {
    grid_set set(kTable);
    f.Bind(set);
    set.Allocate(*f.model, 1, 3);
    set.WriteSaved(*f.model);
    set.Free(*f.model);
  }
  grid_set deeper(kDeeper);
  deeper.Binding(0).file_name = "layers";
  deeper.Allocate(*f.model, 1, 3);
  EXPECT_EQ(ErrorCode([&] { deeper.ReadSaved(*f.model); }), 24);
  EXPECT_TRUE(f.HasEntry(kFatal, "layers holds levels 0..2, the stack layer_water of testmodule "
                                 "levels 0..3"))
      << f.Log();
  deeper.Free(*f.model);
}

// A saved value read back beyond its row's restore bounds, on a catchment
// cell and at any level, is named with its file, cell, level, value and
// bound (the first of each row), and the read ends with 22 once every row
// is read; a value outside the catchment, or within the bounds, passes.
TEST(GridSet, RestoredValueBeyondItsBoundsIsRefused) {
  static constexpr grid_declaration kBounded[] = {
      {"store_water", "mm", grid_kind::kState, 0, true, grid_start::kZeroInCatchment, true, 0.0,
       0.0, 100.0},
      {"layer_water", "mm", grid_kind::kState, 2, true, grid_start::kZeroInCatchment, true, 0.0,
       0.0, std::numeric_limits<double>::infinity()}};
  const struct {
    const char* name;
    int row, r, c, level;
    double value;
    const char* fatal;  // empty: read
  } cases[] = {
      {"above", 0, 1, 2, 0, 100.5,
       "the stored state store read by testmodule holds 100.5 at row 1, column 2, where "
       "store_water must be at least 0 and at most 100 mm"},
      {"below, level 2", 1, 3, 2, 2, -1e-9,
       "the stored state layers read by testmodule holds -1e-09 at row 3, column 2, level 2, where "
       "layer_water must be at least 0 mm"},
      {"outside the catchment", 0, 2, 3, 0, -5, ""},
      {"on the bound", 0, 1, 2, 0, 100, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    catchment f;
    f.model->SetGridFormat(false, true);
    grid_set set(kBounded);
    set.Binding(0).file_name = "store";
    set.Binding(1).file_name = "layers";
    set.Allocate(*f.model, 1, 3);
    if (k.level == 0 && k.row == 0)
      set.Grid(0)[k.r][k.c] = k.value;
    else
      set.Stack(1)[k.r][k.c][k.level] = k.value;
    set.WriteSaved(*f.model);
    set.Free(*f.model);
    set.Allocate(*f.model, 1, 3);
    EXPECT_EQ(ErrorCode([&] { set.ReadSaved(*f.model); }), *k.fatal ? 22 : 0) << f.Log();
    if (*k.fatal) {
      EXPECT_TRUE(f.HasEntry(kFatal, k.fatal)) << f.Log();
    }
    set.Free(*f.model);
  }
}

TEST(GridSet, SavedRowWithoutFileNameCannotBeRead) {
  catchment f;
  grid_set set(kTable);
  set.Allocate(*f.model, 1, 3);
  EXPECT_EQ(ErrorCode([&] { set.ReadSaved(*f.model); }), 21);
  EXPECT_TRUE(f.HasEntry(kFatal, "no file name to read the saved grid store_water of testmodule "
                                 "from"))
      << f.Log();
  set.WriteSaved(*f.model);  // nothing to write: no file appears
  EXPECT_FALSE(std::filesystem::exists(f.Path("store")));
  set.Free(*f.model);
}

TEST(GridSet, DestroyedUnfreedSetFreesItsMemory) {
  // Checked for lost blocks under valgrind.
  catchment f;
  {
    grid_set set(kTable);
    f.Bind(set);
    set.Allocate(*f.model, 1, 3);
    set.Free(*f.model);
    set.Allocate(*f.model, 2, 3);
  }
}

}  // namespace
}  // namespace tavro
