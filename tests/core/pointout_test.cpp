// Tests of the special output: point series checked against GDAL's reading
// of the same grids, sums over sub-steps, the line buffer and its budget,
// the section's statements and errors, and the key parsing kernels.
#include "core/pointout.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "core/linebuf.h"
#include "modelobj_fixture.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using test::ErrorCode;

// --- kernels ------------------------------------------------------------------------------

TEST(SpecialOutputKernels, PointCells) {
  // Model grid: 5 x 4 cells of 100 m, lower-left corner (1000, 2000).
  const struct {
    double x, y;
    // Both indices are 1-based, with columns counted from the west edge and rows from the north
    // edge. On this grid columns 1 to 5 and rows 1 to 4 are inside, so 0 and 6 are the values just
    // beyond an edge.
    int column, row;
  } cases[] = {
      {1050, 2350, 1, 1},   // upper-left cell
      {1450, 2050, 5, 4},   // lower-right cell
      {1000, 2050, 0, 4},   // x on the grid's west edge: column 0, outside
      {1100, 2050, 1, 4},   // a west-east border belongs to the cell west of it
      {1050, 2100, 1, 3},   // a south-north border belongs to the cell north of it
      {1050, 2000, 1, 4},   // y on the south edge stays in the last row
      {1050, 2400, 1, 0},   // y on the north edge: row 0, outside
      {1500.5, 2050, 6, 4}, // east of the grid
  };
  for (const auto& c : cases) {
    // With the corner at 1000 and cells of 100 m, x = 1100 lies exactly one cell width in and must
    // give column 1, while 1500.5 lies 5.005 widths in and must give 6. The function reports an
    // outside column as such and does not clamp it.
    EXPECT_EQ(PointColumn(c.x, 1000, 100), c.column) << c.x;
    // Rows run against y, so the row count is needed as well: y = 2050 is half a cell above the
    // south edge and gives row 4, y = 2100 is one full cell above it and gives 3, and y = 2400 is
    // four cells above it and gives 0.
    EXPECT_EQ(PointRow(c.y, 2000, 100, 4), c.row) << c.y;
  }
}

TEST(SpecialOutputKernels, LineCapacityKeepsTheBudget) {
  // The divisor is 8 bytes per point plus 40, so a line without points still counts 40 bytes and
  // one with five points counts 80. The quotient is rounded down.
  EXPECT_EQ(SpecialOutputLineCapacity(0), 52428);  // 2097152 / 40
  EXPECT_EQ(SpecialOutputLineCapacity(5), 26214);  // 2097152 / 80
  // A line of a million points is larger than the whole budget, so the plain quotient would be 0.
  // The capacity stays at 1, because a buffer must be able to take at least one line.
  EXPECT_EQ(SpecialOutputLineCapacity(1000000), 1);
  // The bound uses 8 bytes per point plus 32, which is 8 bytes less than the divisor above. For
  // 5000 points the capacity is 2097152 / 40040 = 52 lines, and 52 * 40032 = 2081664 bytes stay
  // below the budget. Much longer lines are left out here, since the minimum of one line can
  // exceed it.
  for (int points : {1, 7, 300, 5000})
    EXPECT_LE(SpecialOutputLineCapacity(points) * (8L * points + 32), kSpecialOutputBudget);
}

TEST(SpecialOutputKernels, SubStepFluxNames) {
  // These identifiers are summed over the sub-steps of a time step. Names with a layer number at
  // the end, such as "gw_leakage_3", have to be recognised too.
  for (const char* id : {"groundwater_recharge", "interflow", "gw_flow_x_1", "gw_leakage_3",
                         "SurfaceRoutingQOut", "total_infiltration", "q_down"})
    EXPECT_TRUE(IsSubStepFlux(id)) << id;
  // Near misses: the comparison is case-sensitive, so "Interflow" is not "interflow", and
  // "gw_flow" without its direction and layer does not count as a flux. A wrong match here would
  // turn a state value into a sum.
  for (const char* id : {"temperature", "soil_moisture", "Interflow", "gw_flow"})
    EXPECT_FALSE(IsSubStepFlux(id)) << id;
}

TEST(SpecialOutputKernels, KeysMatchWholeWordsFollowedByEquals) {
  const struct {
    const char* text;
    const char* key;
    // Three outcomes are kept apart: the key is absent, it is present with a value that cannot be
    // used, or it is found. "header = ;" is unreadable, whereas "header;" has no equals sign and
    // so counts as absent.
    key_status status;
    const char* value;
  } cases[] = {
      // A key inside a value or another key is not the key.
      {"header = RAPID_flow; filename = f.txt; ID = Q;", "ID", key_status::kFound, "Q"},
      {"myfilename = a; filename = b;", "filename", key_status::kFound, "b"},
      {"Symbol = ID; ID=x;", "ID", key_status::kFound, "x"},
      {"ID\n  =\tdischarge ;", "ID", key_status::kFound, "discharge"},
      {"header = daily values;", "header", key_status::kFound, "daily"},
      {"header = ;", "header", key_status::kUnreadable, ""},
      {"header;", "header", key_status::kAbsent, ""},
      {"IDs = x;", "ID", key_status::kAbsent, ""},
  };
  for (const auto& c : cases) {
    std::string value;
    EXPECT_EQ(ParseStringKey(c.text, c.key, value), c.status) << c.text;
    // The value is compared only for a found key; the table makes no promise about what the string
    // holds after the other two outcomes.
    if (c.status == key_status::kFound) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  // The same variable serves all four calls, but it is checked only after the successful one.
  int n = 0;
  EXPECT_EQ(ParseIntKey("numfiles = 3;", "numfiles", n), key_status::kFound);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(ParseIntKey("numfiles = three;", "numfiles", n), key_status::kUnreadable);
  // A fraction is refused and not cut to 2, so a mistyped file count cannot pass as a smaller one.
  EXPECT_EQ(ParseIntKey("numfiles = 2.5;", "numfiles", n), key_status::kUnreadable);
  EXPECT_EQ(ParseIntKey("nfiles = 2;", "numfiles", n), key_status::kAbsent);
}

TEST(SpecialOutputKernels, Lists) {
  std::vector<double> xs;
  std::string bad;
  // Commas, blanks and line breaks all separate numbers, also in combination, and exponents are
  // accepted: "1e3" becomes 1000 and the 7 on the next line still belongs to the list, which ends
  // at the semicolon.
  EXPECT_EQ(ParseDoubleList("Xcoords = 1012.5, 1062.5 ,1e3\n 7;", "Xcoords", xs, bad),
            key_status::kFound);
  EXPECT_EQ(xs, (std::vector<double>{1012.5, 1062.5, 1000, 7}));
  // The last occurrence counts.
  EXPECT_EQ(ParseDoubleList("Xcoords = 1; Xcoords = 2, 3;", "Xcoords", xs, bad),
            key_status::kFound);
  // Only the values 2 and 3 remain, so neither the earlier occurrence in this text nor the list
  // left from the previous call is carried over.
  EXPECT_EQ(xs, (std::vector<double>{2, 3}));
  // One bad word makes the whole list unreadable. The word comes back in its own argument, so that
  // the message to the user can quote it.
  EXPECT_EQ(ParseDoubleList("Xcoords = 1, 2m;", "Xcoords", xs, bad), key_status::kUnreadable);
  EXPECT_EQ(bad, "2m");
  // Coordinates are finite: nan or inf would place no point on the grid.
  for (const char* text : {"Xcoords = 1, nan;", "Xcoords = inf, 2;", "Xcoords = 1e400;"}) {
    EXPECT_EQ(ParseDoubleList(text, "Xcoords", xs, bad), key_status::kUnreadable) << text;
  }
  // An absent key also leaves an empty list behind, although the vector was used by the calls
  // before; old coordinates must not pass for new ones.
  EXPECT_EQ(ParseDoubleList("Ycoords = 1;", "Xcoords", xs, bad), key_status::kAbsent);
  EXPECT_TRUE(xs.empty());
  std::vector<int> levels;
  // An empty list is found with no elements, unlike an empty string value, which is unreadable.
  // For "Level" this means the same as giving no levels.
  EXPECT_EQ(ParseIntList("Level = ;", "Level", levels, bad), key_status::kFound);
  EXPECT_TRUE(levels.empty());
  EXPECT_EQ(ParseIntList("Level = 1,2,3;", "Level", levels, bad), key_status::kFound);
  EXPECT_EQ(levels, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ParseIntList("Level = 1.5;", "Level", levels, bad), key_status::kUnreadable);
}

TEST(SpecialOutputKernels, EntityBlocks) {
  // The first "entity" is the value of the key "header" and must stay in the text. The two real
  // blocks differ in layout: one has its brace directly after the word, the other has it on the
  // next line.
  std::string text = "{ header = entity; entity{ID=a;}\nentity\n {ID=b; Xcoords = 1;}\n}";
  std::vector<std::string> entities;
  EXPECT_TRUE(CutEntityBlocks(text, entities));
  // Each block is returned in file order, without the key word and its braces.
  EXPECT_EQ(entities, (std::vector<std::string>{"ID=a;", "ID=b; Xcoords = 1;"}));
  // The blocks are cut out of the text itself, so the keys of an entity cannot be mistaken for
  // keys of the file block. The characters around them stay, here two line breaks.
  EXPECT_EQ(text, "{ header = entity; \n\n}");
  // The three texts lack the opening brace, the closing brace, and anything at all after the key
  // word.
  for (const char* broken : {"entity ID = a; }", "entity { ID = a;", "entity"}) {
    std::string t = broken;
    std::vector<std::string> e;
    EXPECT_FALSE(CutEntityBlocks(t, e)) << broken;
  }
}

// --- the module -------------------------------------------------------------------------------

constexpr double kNoValue = -9999.0;

// The model grid of the fixture grids, a grid store with "elevation" and
// "groundwater_recharge" read from them, and a control file with the
// section under test.
class special_output : public ::testing::Test {
 protected:
  // Builds a grid of 5 x 4 cells with its lower-left corner at (1000, 2000); the same measures are
  // repeated in the shared values below, and both have to change together.
  special_output() : f(test::model_measures{5, 4, 1000.0, 2000.0, 100.0, -9999.0}) {
    directory = f.Path("");
    values.diag = f.diag.get();
    values.control_file_path = f.Path("control.$$$");
    values.store = &f.store;
    values.ncols = 5;
    values.nrows = 4;
    values.xllcorner = 1000;
    values.yllcorner = 2000;
    values.cellsize = 100;
    values.nodata_value = -9999;
    values.first_row = 1;
    values.last_row = 4;
    // Both directory entries are plain pointers into the member string, which must therefore keep
    // its content for as long as a module may use them.
    values.input_directory = directory.c_str();
    values.output_directory = directory.c_str();
    elevation = Read("elevation.asc");
    recharge = Read("recharge.asc");
    // The record numbers 1 and 2 are taken by the fixture, so tests that register more grids start
    // at 3. The identifier, not the number, is what an entity's "ID" refers to.
    f.model->RegisterGrid(1, "elevation.asc", elevation, nullptr, 1, "elevation", 0, 1, 4);
    f.model->RegisterGrid(2, "recharge.asc", recharge, nullptr, 1, "groundwater_recharge", 0, 1,
                          4);
  }
  ~special_output() override {
    // The module goes first because it works on the grids freed in the next line. Member
    // destruction alone would come too late, since it runs after this body.
    module.reset();
    for (grid& g : owned) f.Free(g);
  }

  // Reads a grid from the test data and notes it in the list of owned grids, so a test never frees
  // it itself.
  grid Read(const std::string& name) {
    grid g = nullptr;
    f.model->ReadGrid(test::DataPath("core/pointout/" + name), g, kFillNone, true, false, 0,
                      false);
    owned.push_back(g);
    return g;
  }
  // Gives a grid filled with one value, owned by the fixture like those read from files.
  grid New(double value) {
    owned.push_back(f.NewGrid(value));
    return owned.back();
  }

  // Builds the module from the section body (the lines after the module
  // header); returns its error code.
  int Make(const std::string& body, int sub_steps = 1) {
    // The section gets flow control 1 and a time step of 60 before the body. The section that
    // follows it matters as well: it is where the search for a missing brace or block has to stop.
    test::WriteFile(values.control_file_path,
                    "[output_interval]\n1\n[special_output]\n1   flow control\n60  time step\n" +
                        body + "\n[next_section]\n1\n");
    values.sub_steps = sub_steps;
    // Starts at a value no test expects, so a constructor that fails to set the code cannot pass
    // for success.
    int error = -1;
    // The new module is complete before the assignment destroys the previous one, so for a moment
    // both exist. It is kept after an error too, which lets a test look at its files.
    module = std::make_unique<SpecialOutputClass>(error, values);
    return error;
  }

  // One time step as the time loop makes it.
  void Step(long hour, long day, int sub_steps = 1) {
    // The sub-step calls carry 1 and the number of the sub-step and feed the sums; the call with
    // 0, 0 after them closes the step and completes its line. Year and month are fixed at June
    // 2013.
    for (int j = 1; j <= sub_steps; ++j) module->RecordStep(hour, day, 6, 2013, 1, j);
    module->RecordStep(hour, day, 6, 2013, 0, 0);
  }

  // Lines of an output file, split at tabs.
  std::vector<std::vector<std::string>> Table(const std::string& name) {
    // An empty line becomes an empty row, and a tab at the end of a line adds no field, so the
    // field counts checked in the tests do not reveal a trailing tab.
    std::vector<std::vector<std::string>> table;
    std::istringstream in(test::ReadFile(f.Path(name)));
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> fields;
      std::istringstream fs(line);
      std::string field;
      while (std::getline(fs, field, '\t')) fields.push_back(field);
      table.push_back(fields);
    }
    return table;
  }

  // Declared first and thus destroyed last: the other members are set up with its help, and the
  // grids and the log belong to its model.
  test::model_fixture f;
  std::string directory;
  shared_run_values values;
  grid elevation = nullptr;
  grid recharge = nullptr;
  // Holds every grid made by Read and New, including the two named above, and is the only list the
  // destructor frees from.
  std::vector<grid> owned;
  std::unique_ptr<SpecialOutputClass> module;
};

constexpr const char* kTwoEntities =
    "numfiles = 1;\n"
    "{\n"
    "header = points;\n"
    "filename = points.txt;\n"
    "entity { ID = elevation; Symbol = Z; Xcoords = 1050, 1350; Ycoords = 2350, 2350; }\n"
    "entity\n"
    "{\n"
    "ID = soil_depth;\n"
    "Symbol = D;\n"
    "Xcoords = 1490, 1250.5, 1105;\n"
    "Ycoords = 2010, 2150, 2205;\n"
    "}\n"
    "}\n";

struct gdal_point {
  double value;
  int column;  // 1-based, from GDAL's pixel
  int row;     // 1-based, from GDAL's line
};

// GDAL's cell and value at each point of a grid file; the points go to
// gdallocationinfo on its standard input, once with the full report and
// once with -valonly, which must agree.
std::vector<gdal_point> Gdal(const std::string& file, const std::vector<double>& xy) {
  std::string coordinates;
  // The list holds x and y in turn, and each pair becomes one line of input.
  for (std::size_t i = 0; i + 1 < xy.size(); i += 2)
    coordinates += RoundTripText(xy[i]) + " " + RoundTripText(xy[i + 1]) + "\n";
  test::WriteFile(file + ".xy", coordinates);
  const auto report = test::RunShell("{ gdallocationinfo -geoloc '" + file + "' < '" + file +
                                     ".xy'; }");
  const auto values = test::RunShell("{ gdallocationinfo -valonly -geoloc '" + file + "' < '" +
                                     file + ".xy'; }");
  std::vector<gdal_point> points;
  // Takes pixel, line and value from each report. The part between them may hold anything but a
  // capital V, line breaks included, so a match cannot run on past the value of its own point.
  const std::regex cell(R"(Location: \((\d+)P,(\d+)L\)[^V]*Value: (\S+))");
  // Pixel and line count from 0 in GDAL, hence the 1 added to each to compare them with the
  // module's indices.
  for (std::sregex_iterator m(report.output.begin(), report.output.end(), cell), end; m != end;
       ++m)
    points.push_back({std::stod((*m)[3]), std::stoi((*m)[1]) + 1, std::stoi((*m)[2]) + 1});
  // A point for which the report has no cell or value gives no match and shows up here as a
  // missing entry.
  EXPECT_EQ(points.size(), xy.size() / 2) << report.output;
  // The second run prints bare values in the order of the input, so they can be read one after the
  // other against the points already found.
  std::istringstream in(values.output);
  for (gdal_point& p : points) {
    double v = 0;
    in >> v;
    EXPECT_DOUBLE_EQ(v, p.value) << values.output;
  }
  return points;
}

TEST_F(special_output, TwoEntitiesGiveFiveColumnsEqualToGdal) {
  if (!test::HaveProgram("gdallocationinfo")) GTEST_SKIP() << "gdal-bin not installed";
  grid depth = New(0);
  // Every cell gets a different value, from 1.28125 up to 5.15625, so reading a neighbouring cell
  // cannot go unnoticed. All are multiples of 1/32 and exact in binary.
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 5; ++c) depth[r][c] = 1.25 * r + 0.03125 * c;
  f.model->RegisterGrid(3, "depth.asc", depth, nullptr, 1, "soil_depth", 0, 1, 4);
  ASSERT_EQ(Make(kTwoEntities), 0) << f.Log();

  // Two steps; between them both grids change, and each state is written
  // for GDAL to read.
  f.model->WriteGrid("elevation_1.asc", elevation, true, false);
  // The state is written before the step is recorded, with no change in between, so GDAL sees
  // exactly what the module sees.
  f.model->WriteGrid("depth_1.asc", depth, true, false);
  Step(1, 1);
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 5; ++c) {
      // Cells outside the catchment are skipped, since adding 0.5 to -9999 would turn the nodata
      // value into an ordinary number.
      if (elevation[r][c] != kNoValue) elevation[r][c] += 0.5;
      depth[r][c] *= 2;
    }
  f.model->WriteGrid("elevation_2.asc", elevation, true, false);
  f.model->WriteGrid("depth_2.asc", depth, true, false);
  Step(2, 1);
  module->Flush();

  const auto table = Table("points.txt");
  // Three header lines come before the two steps: symbol, column and row of each point, then the
  // header text, then symbol and coordinates.
  ASSERT_EQ(table.size(), 5u);
  EXPECT_EQ(table[1], std::vector<std::string>{"points"});
  const struct {
    const char* grid;
    const char* symbol;
    double x, y;
  } points[] = {{"elevation", "Z", 1050, 2350}, {"elevation", "Z", 1350, 2350},
                {"depth", "D", 1490, 2010},     {"depth", "D", 1250.5, 2150},
                {"depth", "D", 1105, 2205}};
  // Four date fields and five points make nine. The check is an ASSERT because the loop below
  // indexes these fields.
  for (const auto* line : {&table[0], &table[2], &table[3], &table[4]}) ASSERT_EQ(line->size(), 9u);
  EXPECT_EQ((std::vector<std::string>(table[3].begin(), table[3].begin() + 4)),
            (std::vector<std::string>{"2013", "6", "1", "1"}));
  EXPECT_EQ(table[4][3], "2");
  // GDAL on each written state of each grid, for all five points.
  std::vector<double> xy;
  // All five points are asked of both grids, which keeps the index p the same everywhere; each
  // point then uses only the answer from its own grid.
  for (const auto& pt : points) xy.insert(xy.end(), {pt.x, pt.y});
  std::vector<gdal_point> gdal[2][2];
  for (int state = 0; state < 2; ++state)
    for (int g = 0; g < 2; ++g)
      gdal[state][g] = Gdal(f.Path(std::string(g == 0 ? "elevation" : "depth") + "_" +
                                   std::to_string(state + 1) + ".asc"),
                            xy);
  for (int p = 0; p < 5; ++p) {
    const auto& pt = points[p];
    SCOPED_TRACE(std::string(pt.grid) + " point " + std::to_string(p));
    // The first letter is enough to tell "elevation" from "depth".
    const int g = pt.grid[0] == 'e' ? 0 : 1;
    ASSERT_EQ(gdal[0][g].size(), 5u);
    ASSERT_EQ(gdal[1][g].size(), 5u);
    const gdal_point& first = gdal[0][g][p];
    // The cell indices in the first header line come from the module's own rule, so GDAL's cell
    // confirms that rule and not just the value.
    EXPECT_EQ(table[0][4 + p], std::string(pt.symbol) + "/" + std::to_string(first.column) +
                                   "/" + std::to_string(first.row));
    EXPECT_EQ(table[2][4 + p],
              std::string(pt.symbol) + "/" + RoundTripText(pt.x) + "/" + RoundTripText(pt.y));
    EXPECT_DOUBLE_EQ(std::stod(table[3][4 + p]), first.value);
    EXPECT_DOUBLE_EQ(std::stod(table[4][4 + p]), gdal[1][g][p].value);
  }
  // A fixed number beside the comparison with GDAL, so that the test still holds the module to a
  // known value of the data file.
  EXPECT_EQ(table[3][4], "3120.5");
  EXPECT_EQ(table[3][5], "-9999");  // a cell outside the catchment keeps its nodata
}

TEST_F(special_output, SubStepFluxesAreSummedOverTheSubSteps) {
  // A state variable next to the flux: it is not a sub-step flux, so its value must be taken once
  // and never added up.
  grid temperature = New(0);
  f.model->RegisterGrid(3, "", temperature, nullptr, 1, "temperature", 0, 1, 4);
  const std::string body =
      "numfiles = 1;\n{\nheader = gwn;\nfilename = gwn.txt;\n"
      "entity { ID = groundwater_recharge; Symbol = R; Xcoords = 1150, 1450; "
      "Ycoords = 2050, 2150; }\n"
      "entity { ID = temperature; Symbol = T; Xcoords = 1050; Ycoords = 2050; }\n}\n";
  // Cells: (row 4, column 2) holds 2.5 mm, (row 3, column 5) 3.5 mm per sub-step.
  const struct {
    int sub_steps;
    double first, second;
  } cases[] = {{1, 2.5, 3.5}, {3, 7.5, 10.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sub_steps);
    // Each case writes to the same file name, and the line count below holds only if a new module
    // starts the file afresh.
    ASSERT_EQ(Make(body, c.sub_steps), 0) << f.Log();
    for (int j = 1; j <= c.sub_steps; ++j) {
      // With three sub-steps the cell holds 10, 20 and 30. A sum would give 60 and a late sub-step
      // value 30, and neither may appear in the output.
      temperature[4][1] = 10.0 * j;  // changes within the step
      module->RecordStep(24, 1, 6, 2013, 1, j);
    }
    temperature[4][1] = -3.25;  // the value at the step end
    module->RecordStep(24, 1, 6, 2013, 0, 0);
    module->Flush();
    const auto table = Table("gwn.txt");
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[3], (std::vector<std::string>{"2013", "6", "1", "24",
                                                  RoundTripText(c.first),
                                                  RoundTripText(c.second), "-3.25"}));
  }
}

TEST_F(special_output, PointsWithoutValueGiveNodata) {
  // Record 3 is free and record 4 holds a stack without a data grid: neither
  // may hide the grid registered behind them.
  stack moisture = f.model->AllocateMatrix3D(1, 4, 1, 5, 2, 4);
  // In column 2 the layers hold 0.02, 0.12 and 0.22. Level 1 must therefore give 0.12 and level 2
  // gives 0.22; 0.02 would mean the levels were counted from 0.
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 5; ++c)
      for (int l = 0; l <= 2; ++l) moisture[r][c][l] = 0.1 * l + 0.01 * c;
  // Registered with two layers, so level 3 of the third point lies beyond the stack and must give
  // nodata and not read past its end.
  f.model->RegisterGrid(4, "", nullptr, moisture, 2, "soil_moisture", 0, 1, 4);
  grid late = New(42.5);
  f.model->RegisterGrid(6, "", late, nullptr, 1, "late_grid", 0, 1, 4);
  // "MPIRegions": 0 on the instance's cells, nodata outside the catchment.
  grid regions = New(0);
  // This is the cell of the second "late_grid" point, x = 1450 and y = 2350. The grid itself holds
  // 42.5 there, so the -9999 expected below comes from the region grid alone.
  regions[1][5] = kNoValue;
  f.model->RegisterGrid(7, "", regions, nullptr, 1, "MPIRegions", 0, 1, 4);

  ASSERT_EQ(Make("numfiles = 1;\n{\nheader = x;\nfilename = missing.txt;\n"
                 "entity { ID = no_such_grid; Symbol = N; Xcoords = 1050; Ycoords = 2050; }\n"
                 "entity { ID = late_grid; Symbol = L; Xcoords = 1050, 1450; "
                 "Ycoords = 2050, 2350; }\n"
                 "entity { ID = soil_moisture; Symbol = M; Xcoords = 1150, 1150, 1150; "
                 "Ycoords = 2050, 2050, 2050; Level = 1, 2, 3; }\n}\n"),
            0)
      << f.Log();
  Step(1, 1);
  Step(2, 1);
  module->Flush();
  const auto table = Table("missing.txt");
  ASSERT_EQ(table.size(), 5u);
  // A point with a level carries it as a fourth part in both header lines; points without one end
  // after the row or the y coordinate.
  EXPECT_EQ(table[0][7], "M/2/4/1");
  EXPECT_EQ(table[2][9], "M/1150/2050/3");
  for (int line : {3, 4})
    EXPECT_EQ((std::vector<std::string>(table[line].begin() + 4, table[line].end())),
              (std::vector<std::string>{"-9999", "42.5", "-9999", "0.12", "0.22", "-9999"}));
  // The stack is not in the fixture's list of owned grids, so the test frees it after the last
  // step that reads it.
  f.model->FreeMatrix3D(moisture, 1, 4);
}

TEST_F(special_output, HeaderLinesAndStatements) {
  ASSERT_EQ(Make("\nnumfiles = 2;\n\n"
                 "{ header = daily values;\n  filename = a.txt;\n"
                 "  entity { ID = elevation; Xcoords = 1050; Ycoords = 2350; Colour = red; }\n"
                 "}\n\n"
                 "{\nheader=second; filename=b.txt;\n}\n"),
            0)
      << f.Log();
  // The file is read before any step was made: the three header lines are written when the module
  // is built.
  const auto a = Table("a.txt");
  ASSERT_EQ(a.size(), 3u);
  // Without a "Symbol" the identifier takes its place, and the warning below says that the key is
  // missing.
  EXPECT_EQ(a[0], (std::vector<std::string>{"YY", "MM", "DD", "HH", "elevation/1/1"}));
  // A string value ends at the first blank, so "values" is not part of the header.
  EXPECT_EQ(a[1], std::vector<std::string>{"daily"});
  EXPECT_EQ(a[2], (std::vector<std::string>{"YY", "MM", "DD", "HH", "elevation/1050/2350"}));
  EXPECT_TRUE(f.HasEntry(kWarning, "section [special_output] of " + values.control_file_path +
                                       ", block 1, entity 1: no key \"Symbol\""));
  // An unknown key is only a warning, and the entity around it is still used.
  EXPECT_TRUE(f.HasEntry(kWarning, "section [special_output] of " + values.control_file_path +
                                       ", block 1, entity 1: unknown key \"Colour\" is ignored"));
  // A block without entities: a date-only line per step.
  Step(5, 2);
  module->Flush();
  const auto b = Table("b.txt");
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(b[3], (std::vector<std::string>{"2013", "6", "2", "5"}));
  // A file without points still needs a buffer for its dates, and its capacity is the one for zero
  // points.
  EXPECT_EQ(module->Files()[1].lines.Capacity(), 52428);
}

TEST_F(special_output, KeysGivenTwiceAreNamed) {
  // The first header and the last coordinates are read, as the format has
  // it; each repetition is named.
  ASSERT_EQ(Make("\nnumfiles = 1;\n\n"
                 "{ header = first; header = second;\n  filename = a.txt;\n"
                 "  entity { ID = elevation; Symbol = z; Xcoords = 1150; Ycoords = 2350;\n"
                 "           Xcoords = 1050; }\n"
                 "}\n"),
            0)
      << f.Log();
  const auto a = Table("a.txt");
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[1], std::vector<std::string>{"first"});
  // x = 1150 from the first list is gone, and only the last list decides the point.
  EXPECT_EQ(a[2], (std::vector<std::string>{"YY", "MM", "DD", "HH", "z/1050/2350"}));
  const std::string place = "section [special_output] of " + values.control_file_path + ", block 1";
  EXPECT_TRUE(f.HasEntry(kWarning, place + ": key \"header\" is given more than once; only its "
                                           "first value is read"));
  EXPECT_TRUE(f.HasEntry(kWarning, place + ", entity 1: key \"Xcoords\" is given more than "
                                           "once; only its last value is read"));
  // The key given once must not be named, which shows that repetitions are counted for each key
  // separately.
  EXPECT_FALSE(f.HasEntry(kWarning, place + ", entity 1: key \"Ycoords\""));
}

// Commas separate coordinates, so one written with a decimal comma is two
// points: the format reads them, the WARNING names the word.
TEST_F(special_output, CoordinatesWithADecimalCommaAreWarnedAbout) {
  ASSERT_EQ(Make("\nnumfiles = 1;\n\n"
                 "{ header = h;\n  filename = a.txt;\n"
                 "  entity { ID = elevation; Symbol = z; Xcoords = 1050,1350; Ycoords = 2350,2350;\n"
                 "           Level = 1,1; }\n"
                 "}\n"),
            0)
      << f.Log();
  // The one word "1050,1350" gives two columns, so the warning does not change what is read.
  EXPECT_EQ(Table("a.txt")[2], (std::vector<std::string>{"YY", "MM", "DD", "HH", "z/1050/2350/1",
                                                         "z/1350/2350/1"}));
  const std::string place =
      "section [special_output] of " + values.control_file_path + ", block 1, entity 1: ";
  for (const char* word : {"\"Xcoords\" holds \"1050,1350\"", "\"Ycoords\" holds \"2350,2350\""})
    EXPECT_TRUE(f.HasEntry(kWarning, place + word + ", which is read as more than one "
                                                    "coordinate"))
        << word << "\n" << f.Log();
  // Levels are whole numbers, where a comma can only separate two of them, so the same spelling
  // raises no warning.
  EXPECT_FALSE(f.HasEntry(kWarning, place + "\"Level\""));
}

TEST_F(special_output, OffOrNoFilesWritesNothing) {
  // Three ways to have no output. In the second the section still describes a file, and flow
  // control 0 has to win over it.
  const struct {
    const char* name;
    std::string control;
  } cases[] = {
      {"section absent", "[output_interval]\n1\n"},
      {"flow control 0", "[special_output]\n0\n60\nnumfiles = 1;\n{\nfilename = a.txt;\n}\n"},
      {"numfiles 0", "[special_output]\n1\n60\nnumfiles = 0;\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFile(values.control_file_path, c.control);
    // The log is emptied for each case, as the search for FATAL and WARNING below covers all of
    // it.
    f.ClearLog();
    int error = -1;
    SpecialOutputClass m(error, values);
    ASSERT_EQ(error, 0) << f.Log();
    EXPECT_TRUE(m.Files().empty());
    // The time loop may call the module whether or not there is anything to write, so each call
    // has to do nothing without files.
    m.RecordStep(1, 1, 1, 2000, 0, 0);
    m.Flush();
    m.ReleaseModule();
    EXPECT_FALSE(std::filesystem::exists(f.Path("a.txt")));
    EXPECT_EQ(f.Log().find("FATAL"), std::string::npos);
    EXPECT_EQ(f.Log().find("WARNING"), std::string::npos);
  }
}

TEST_F(special_output, ErrorsEndWithTheirCodeAndMessage) {
  const std::string fatal = "Error in section [special_output]: ";
  const std::string where = "Error in section [special_output] of ";
  const struct {
    const char* name;
    std::string body;
    // The code tells the kind of fault: 1006 for unequal coordinate counts, 1008 for a point off
    // the grid. 1007 has two causes, a wrong count of levels and a file that cannot be created, so
    // only the message separates them.
    int code;
    std::string message;  // start of the FATAL entry (after the path where given)
  } cases[] = {
      {"x and y counts differ",
       "numfiles = 1;\n{\nfilename = e.txt;\nentity { ID = elevation; Symbol = Z; "
       "Xcoords = 1050, 1150; Ycoords = 2050; }\n}\n",
       1006,
       fatal + "count of X coordinates dos not match the number of Y coordinates for entity "
               "elevation"},
      {"level count differs",
       "numfiles = 1;\n{\nfilename = e.txt;\nentity { ID = elevation; Symbol = Z; "
       "Xcoords = 1050, 1150; Ycoords = 2050, 2050; Level = 1; }\n}\n",
       1007,
       fatal + "number of levels dos not match the number of X and Y coordinates for entity "
               "elevation. EIther each point has a level or none has."},
      {"file cannot be created",
       "numfiles = 1;\n{\nfilename = no_dir/e.txt;\nentity { ID = elevation; Symbol = Z; "
       "Xcoords = 1050; Ycoords = 2050; }\n}\n",
       1007, "output directory " + std::filesystem::path(f.Path("no_dir")).lexically_normal().string() +
                 " does not exist (creating " + f.Path("no_dir/e.txt") + ")"},
      {"x on the lower-left corner",
       "numfiles = 1;\n{\nfilename = e.txt;\nentity { ID = elevation; Symbol = Z; "
       "Xcoords = 1050, 1000; Ycoords = 2050, 2000; }\n}\n",
       1008,
       fatal + "x-coordinate 1000, defined as point 1 for entity elevation, is located outside "
               "the actual grid."},
      {"y above the grid",
       "numfiles = 1;\n{\nfilename = e.txt;\nentity { ID = elevation; Symbol = Z; "
       "Xcoords = 1050; Ycoords = 2400; }\n}\n",
       1008,
       fatal + "y-coordinate 2400, defined as point 0 for entity elevation, is located outside "
               "the actual grid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Make(c.body), c.code);
    // The texts are compared letter for letter, so a change to the module's wording needs the same
    // change here. Points are numbered from 0 in them: "point 1" is the second coordinate, 1000,
    // whose column is 0.
    EXPECT_TRUE(f.HasEntry(kFatal, c.message)) << f.Log();
    // After an error the module holds no files, not even those of blocks that had no fault.
    EXPECT_TRUE(module->Files().empty());
  }
  EXPECT_FALSE(std::filesystem::exists(f.Path("e.txt")));  // no file before all checks pass
}

TEST_F(special_output, EveryFaultOfTheSectionIsReportedBeforeItFails) {
  // The section holds four faults that alone would give 1008, 17, 17 and 1006. All four are
  // logged, and the returned code is that of the one that comes first in the section.
  EXPECT_EQ(Make("numfiles = 2;\n"
                 "{\nfilename = a.txt;\nentity { ID = elevation; Xcoords = 1000; Ycoords = 2050; }\n"
                 "entity { Symbol = Q; Xcoords = 1050; Ycoords = 2050; }\n}\n"
                 "{\nentity { ID = elevation; Xcoords = 1; Ycoords = 2050, 2060; }\n}\n"),
            1008);
  EXPECT_TRUE(f.HasEntry(kFatal, "Error in section [special_output]: x-coordinate 1000"));
  EXPECT_TRUE(f.HasEntry(kFatal, "Error in section [special_output] of " +
                                     values.control_file_path +
                                     ", block 1, entity 2: the key \"ID\""));
  EXPECT_TRUE(f.HasEntry(kFatal, "Error in section [special_output] of " +
                                     values.control_file_path + ", block 2: the key \"filename\""));
  EXPECT_TRUE(f.HasEntry(kFatal, "Error in section [special_output]: count of X coordinates"));
}

TEST_F(special_output, MissingStatementsAndOpenBlocksAre17) {
  const std::string path = values.control_file_path;
  const struct {
    const char* name;
    std::string body;
    std::string message;  // after "Error in section [special_output] of <path>"
  } cases[] = {
      {"no numfiles", "{\nfilename = a.txt;\n}\n",
       ": the line after the time step must give the number of output files as \"numfiles = "
       "n;\", found \"{\""},
      {"numfiles not a number", "numfiles = two;\n",
       ": the key \"numfiles\" needs a whole number of 0 or more"},
      {"no filename", "numfiles = 1;\n{\nheader = h;\n}\n",
       ", block 1: the key \"filename\" with the name of the output file is missing"},
      {"no ID", "numfiles = 1;\n{\nfilename = a.txt;\nentity { Xcoords = 1; Ycoords = 2; }\n}\n",
       ", block 1, entity 1: the key \"ID\" with the identifier of the grid is missing"},
      {"no Xcoords",
       "numfiles = 1;\n{\nfilename = a.txt;\nentity { ID = elevation; Ycoords = 2050; }\n}\n",
       ", block 1, entity 1: the key \"Xcoords\" with the list of point coordinates is missing"},
      {"no Ycoords",
       "numfiles = 1;\n{\nfilename = a.txt;\nentity { ID = elevation; Xcoords = 1050; }\n}\n",
       ", block 1, entity 1: the key \"Ycoords\" with the list of point coordinates is missing"},
      {"coordinate not a number",
       "numfiles = 1;\n{\nfilename = a.txt;\nentity { ID = elevation; Xcoords = 1050m; "
       "Ycoords = 2050; }\n}\n",
       ", block 1, entity 1: the value \"1050m\" of the key \"Xcoords\" is not a number"},
      {"entity without brace",
       "numfiles = 1;\n{\nfilename = a.txt;\nentity ID = elevation;\n}\n",
       ", block 1: the key word \"entity\" must be followed by a block in \"{\" and \"}\""},
      {"section ends inside a block", "numfiles = 1;\n{\nfilename = a.txt;\n",
       ": block 1 of 1 (\"numfiles = 1;\") is not complete: a closing \"}\" is missing before "
       "the next section"},
      {"fewer blocks than numfiles", "numfiles = 2;\n{\nfilename = a.txt;\n}\n",
       ": block 2 of 2 (\"numfiles = 2;\") is not complete: no block in \"{\" and \"}\" follows "
       "before the next section"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every fault in the form of the section shares code 17, so the message has to name the place.
    // Blocks and entities are counted from 1 in it, unlike points.
    EXPECT_EQ(Make(c.body), 17);
    EXPECT_TRUE(f.HasEntry(kFatal, "Error in section [special_output] of " + path + c.message))
        << f.Log();
  }
  // The control file ends inside a block: no hang, the same code.
  test::WriteFile(path, "[special_output]\n1\n60\nnumfiles = 1000000;\n{\nfilename = a.txt;\n");
  int error = -1;
  SpecialOutputClass m(error, values);
  EXPECT_EQ(error, 17);
  EXPECT_TRUE(f.HasEntry(kFatal, "Error in section [special_output] of " + path +
                                     ": block 1 of 1000000 (\"numfiles = 1000000;\") is not "
                                     "complete: a closing \"}\" is missing at the end of the "
                                     "control file"));
}

TEST_F(special_output, FullBufferIsWrittenWithinTheBudget) {
  ASSERT_EQ(Make(kTwoEntities), 0);  // "soil_depth" absent: -9999
  // The reference points into the module's own list of files and is valid only as long as Make
  // does not replace the module.
  const line_buffer& lines = module->Files()[0].lines;
  const long capacity = lines.Capacity();
  // Five points count 80 bytes a line, and 2097152 / 80 is 26214 after rounding down.
  ASSERT_EQ(capacity, 26214);
  // Memory by need: none before the first line, a little for a day of them,
  // never more than the budget.
  EXPECT_EQ(lines.HeldBytes(), 0u);
  // One step more than the buffer holds: the step numbered as the capacity fills it, and the last
  // one has to find room in the emptied buffer.
  for (long step = 1; step <= capacity + 1; ++step) {
    // Hours run from 1 to 24, and the day simply counts on without regard to the month: step 24 is
    // hour 1 of day 2.
    Step(step % 24 + 1, step / 24 + 1);
    if (step == 24) {
      // The limit for 24 lines is room for 32 lines of 80 bytes, 2560 bytes in all, far from the
      // two megabytes of a full buffer.
      EXPECT_LE(lines.HeldBytes(), 32u * (32 + 8 * 6));
    }
    EXPECT_LE(lines.HeldBytes(), static_cast<std::size_t>(kSpecialOutputBudget));
  }
  // The full buffer went to the file at the step that filled it.
  EXPECT_EQ(Table("points.txt").size(), static_cast<std::size_t>(3 + capacity));
  // The message counts 72 bytes a line, 32 plus 8 for each of the five points: 26214 * 72 =
  // 1887408.
  EXPECT_TRUE(f.HasEntry(kDebug, "(1887408 of 2097152 buffer-bytes)"));
  module->Flush();
  const auto table = Table("points.txt");
  ASSERT_EQ(table.size(), static_cast<std::size_t>(4 + capacity));
  // The last step is 26215, and 26215 / 24 is 1092 in whole numbers, which makes day 1093.
  EXPECT_EQ(table.back()[2], std::to_string((capacity + 1) / 24 + 1));
  EXPECT_EQ((std::vector<std::string>(table.back().begin() + 4, table.back().end())),
            (std::vector<std::string>{"3120.5", "-9999", "-9999", "-9999", "-9999"}));
}

TEST_F(special_output, FlushWithinAStepKeepsTheOpenLine) {
  ASSERT_EQ(Make("numfiles = 1;\n{\nfilename = r.txt;\nentity { ID = groundwater_recharge; "
                 "Symbol = R; Xcoords = 1150; Ycoords = 2050; }\n}\n",
                 2),
            0);
  Step(1, 1, 2);
  module->RecordStep(2, 1, 6, 2013, 1, 1);
  module->Flush();  // one complete line; the second waits for its step's end
  // Three header lines and the line of hour 1. A fifth line here would hold only half the sum of
  // hour 2.
  EXPECT_EQ(Table("r.txt").size(), 4u);
  module->RecordStep(2, 1, 6, 2013, 1, 2);
  module->RecordStep(2, 1, 6, 2013, 0, 0);
  module->Flush();
  const auto table = Table("r.txt");
  ASSERT_EQ(table.size(), 5u);
  EXPECT_EQ(table[3], (std::vector<std::string>{"2013", "6", "1", "1", "5"}));
  // Two sub-steps of 2.5 give 5. A value of 2.5 would mean that the flush between them had dropped
  // the first one.
  EXPECT_EQ(table[4], (std::vector<std::string>{"2013", "6", "1", "2", "5"}));
}

// A pass abandoned by an end signal after its first sub-step: the flush at
// the run's end writes every step before it, and neither the open line of
// the abandoned step nor a complete line is lost or written in its place.
TEST_F(special_output, AbandonedPassKeepsEveryStepBeforeIt) {
  ASSERT_EQ(Make("numfiles = 1;\n{\nfilename = r.txt;\nentity { ID = groundwater_recharge; "
                 "Symbol = R; Xcoords = 1150; Ycoords = 2050; }\n}\n",
                 2),
            0);
  // Each time step is a pass of its own, opened before its first sub-step is recorded.
  for (long hour = 1; hour <= 2; ++hour) {
    BeginPassLines();
    Step(hour, 1, 2);
  }
  BeginPassLines();
  module->RecordStep(3, 1, 6, 2013, 1, 1);
  // The pass is marked as abandoned before the flush, so the flush already knows that the open
  // line of hour 3 will never be completed.
  AbandonPassLines();
  module->Flush();
  const auto table = Table("r.txt");
  ASSERT_EQ(table.size(), 5u);  // three header lines, hours 1 and 2
  EXPECT_EQ(table[3][3], "1");
  EXPECT_EQ(table[4][3], "2");
  // The pass state is set by free functions and not held in this module, so it outlives the test.
  BeginPassLines();  // no later test inherits the abandoned pass
}

TEST_F(special_output, AppendFailureIs65) {
  ASSERT_EQ(Make(kTwoEntities), 0);
  // One complete line must be waiting, so that the flush has something to append and really opens
  // the file.
  Step(1, 1);
  std::filesystem::remove(f.Path("points.txt"));
  // A directory under the file's name cannot be opened for writing, whatever rights the user
  // running the tests has.
  std::filesystem::create_directory(f.Path("points.txt"));
  // The failure ends the call with an error code instead of returning one, so the flush is wrapped
  // to catch it.
  EXPECT_EQ(ErrorCode([&] { module->Flush(); }), 65);
  EXPECT_TRUE(f.HasEntry(kFatal, "\nerror opening file " + f.Path("points.txt")));
}

}  // namespace
}  // namespace tavro
