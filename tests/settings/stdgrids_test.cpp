/*
 * Checks how one text line of a control file becomes a grid definition, and how file names are
 * derived from and compared with one another. The standard grid parser fills a definition owned by
 * the caller and returns a fault, the key at fault and the unknown keys; the variable grid parser
 * fills its own kind of definition and returns just true or false. Most tests walk a table of
 * lines and compare fields, so a new rule of the line syntax usually means a new row. Parsing and
 * name derivation work on strings alone, and only the last test makes files, in a scratch
 * directory.
 */
#include "settings/stdgrids.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/test_support.h"

namespace tavro {
namespace {

// The expected definition: file name and identifier, then what differs
// from the defaults.
standard_grid_definition Expected(const char* file, const char* identifier,
                                  const std::function<void(standard_grid_definition&)>& set = {}) {
  // Starts from the struct's own defaults, so a field that the callback leaves alone is expected
  // to be untouched by the parser. A changed default moves both sides of the comparison and does
  // not show up here.
  standard_grid_definition d;
  d.file_name = file;
  d.identifier = identifier;
  // The default argument is an empty std::function, which tests false; calling it would throw
  // std::bad_function_call.
  if (set) set(d);
  return d;
}

// The style hangs on the third item, not on the keys: "lu.asc landuse 1 fillcode = 2" stays old
// style although the key supplies the fill code, while "lu.asc landuse fillcode = 0" has no bare
// third item and sets new_style.
TEST(ParseStandardGridLine, OldAndNewStyleWithEveryKey) {
  using def = standard_grid_definition;
  const struct {
    const char* name;
    const char* line;
    // Holds the complete definition, so a row also proves that its line changes nothing beyond
    // what the callback sets.
    def expected;
  } cases[] = {
      {"old style: file, identifier, fill code", "soil.asc soil_types 1",
       Expected("soil.asc", "soil_types", [](def& d) { d.fill_code = 1; })},
      {"old style with text behind", "soil.asc soil_types 2 the soils of 1990",
       Expected("soil.asc", "soil_types", [](def& d) { d.fill_code = 2; })},
      {"old style, a fillcode key replaces the third item", "lu.asc landuse 1 fillcode = 2",
       Expected("lu.asc", "landuse", [](def& d) { d.fill_code = 2; })},
      {"new style, only the fill code", "lu.asc landuse fillcode = 0",
       Expected("lu.asc", "landuse", [](def& d) { d.new_style = true; })},
      {"new style, never read", "none albedo fillcode = 0 readcode = 0 defaultValue = 3.5",
       Expected("none", "albedo",
                [](def& d) {
                  d.new_style = true;
                  d.read_code = 0;
                  d.default_value = 3.5;
                })},
      {"keys in any order, written against their values",
       "x.asc x statcode=2001 writecode =  1321 fillcode= 1 outname=out/x.bin statfile=x.stat",
       Expected("x.asc", "x",
                [](def& d) {
                  // Blanks around '=' are optional on either side: "statcode=2001", "writecode =
                  // 1321" and "fillcode= 1" all parse, and fillcode need not be the first key.
                  d.new_style = true;
                  d.fill_code = 1;
                  d.writecode = 1321;
                  d.statcode = 2001;
                  d.output_name = "out/x.bin";
                  d.stat_file_name = "x.stat";
                })},
      {"periodic, persistent by default", "lu.asc landuse fillcode=0 periodicity = 1 M 1",
       Expected("lu.asc", "landuse",
                [](def& d) {
                  d.new_style = true;
                  // The three items of periodicity go, in order, to count, unit and position: "1 M
                  // 1" gives 1, "M" and 1. The key's presence sets the periodic flag, and
                  // persistent keeps its default since the line does not name it.
                  d.period_count = 1;
                  d.period_unit = "M";
                  d.read_position = 1;
                  d.periodic = true;
                })},
      {"periodic, not persistent, hold 24 steps",
       "lu.asc landuse persistent = 0 24 periodicity = 2 D 5 fillcode = 1",
       Expected("lu.asc", "landuse",
                [](def& d) {
                  d.new_style = true;
                  d.fill_code = 1;
                  d.period_count = 2;
                  d.period_unit = "D";
                  d.read_position = 5;
                  d.periodic = true;
                  // "persistent = 0 24" carries two items, the flag and the hold length. It stands
                  // before periodicity in this line and still counts, so a parser going strictly
                  // left to right must not drop it for want of a periodicity seen so far. The last
                  // row shows the opposite case: with no periodicity anywhere, "0 7" leaves both
                  // fields at their defaults.
                  d.persistent = false;
                  d.hold_length = 24;
                })},
      {"persistent without periodicity is not looked at", "a.asc a 0 persistent = 0 7",
       Expected("a.asc", "a")},
  };
  for (const auto& c : cases) {
    // A fresh definition for each row, so that no value from an earlier line can pass for one
    // parsed here.
    standard_grid_definition d;
    const grid_line_result r = ParseStandardGridLine(c.line, d);
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it; the row's
    // name is attached to tell them apart.
    EXPECT_EQ(r.fault, grid_line_fault::kNone) << c.name;
    EXPECT_TRUE(r.unknown_keys.empty()) << c.name;
    const standard_grid_definition& e = c.expected;
    EXPECT_EQ(d.file_name, e.file_name) << c.name;
    EXPECT_EQ(d.identifier, e.identifier) << c.name;
    EXPECT_EQ(d.new_style, e.new_style) << c.name;
    EXPECT_EQ(d.fill_code, e.fill_code) << c.name;
    EXPECT_EQ(d.read_code, e.read_code) << c.name;
    EXPECT_EQ(d.default_value, e.default_value) << c.name;
    EXPECT_EQ(d.writecode, e.writecode) << c.name;
    EXPECT_EQ(d.statcode, e.statcode) << c.name;
    EXPECT_EQ(d.output_name, e.output_name) << c.name;
    EXPECT_EQ(d.stat_file_name, e.stat_file_name) << c.name;
    EXPECT_EQ(d.periodic, e.periodic) << c.name;
    EXPECT_EQ(d.period_count, e.period_count) << c.name;
    EXPECT_EQ(d.period_unit, e.period_unit) << c.name;
    EXPECT_EQ(d.read_position, e.read_position) << c.name;
    EXPECT_EQ(d.persistent, e.persistent) << c.name;
    EXPECT_EQ(d.hold_length, e.hold_length) << c.name;
  }
}

// A grid file name with blanks stands in double quotes, in standard and
// variable grid lines alike; unquoted, the name ends at the first blank.
TEST(ParseStandardGridLine, QuotedFileNamesKeepTheirBlanks) {
  // One definition serves three lines in turn, so the checks after each parse look only at fields
  // which that line itself sets.
  standard_grid_definition d;
  ASSERT_EQ(ParseStandardGridLine("\"my soils.asc\"  soil_types  fillcode = 0  writecode = 3", d).fault,
            grid_line_fault::kNone);
  EXPECT_EQ(d.file_name, "my soils.asc");
  EXPECT_EQ(d.identifier, "soil_types");
  EXPECT_EQ(d.writecode, 3);
  ASSERT_EQ(ParseStandardGridLine("\"old style.asc\" landuse 1", d).fault, grid_line_fault::kNone);
  EXPECT_EQ(d.file_name, "old style.asc");
  EXPECT_EQ(d.fill_code, 1);
  // Without quotes the items shift by one: "my" becomes the file, "soils.asc" the identifier, and
  // "soil_types" falls into the third place. The fault is still kNone, so the shift can be seen
  // only in the fields.
  EXPECT_EQ(ParseStandardGridLine("my soils.asc soil_types fillcode = 0", d).fault,
            grid_line_fault::kNone);
  EXPECT_EQ(d.file_name, "my");
  EXPECT_EQ(d.identifier, "soils.asc");
  variable_grid_definition v;
  ASSERT_TRUE(ParseVariableGridLine("\"real et.asc\"  real_transpiration0  0  0", v));
  EXPECT_EQ(v.file_name, "real et.asc");
  EXPECT_EQ(v.identifier, "real_transpiration0");
  // Quotes do not make an empty file name acceptable.
  EXPECT_FALSE(ParseVariableGridLine("\"\" real_transpiration0 0 0", v));
}

TEST(ParseStandardGridLine, Faults) {
  const struct {
    const char* name;
    const char* line;
    grid_line_fault fault;
    // Filled for faults that concern one key, and empty for a missing name, a missing fillcode and
    // lines without a fault.
    const char* key;
  } cases[] = {
      {"empty line", "", grid_line_fault::kNoNameOrIdentifier, ""},
      {"file name only", "soil.asc", grid_line_fault::kNoNameOrIdentifier, ""},
      {"new style without fillcode", "lu.asc landuse readcode = 0",
       grid_line_fault::kNoFillcode, ""},
      {"new style without keys", "lu.asc landuse", grid_line_fault::kNoFillcode, ""},
      {"fill code not a number", "lu.asc landuse fillcode = one", grid_line_fault::kBadValue,
       "fillcode"},
      {"key without '='", "lu.asc landuse 1 writecode 5", grid_line_fault::kBadValue,
       "writecode"},
      {"periodicity with two of three items", "lu.asc landuse 0 periodicity = 1 M",
       grid_line_fault::kBadValue, "periodicity"},
      {"persistent flag other than 0 or 1", "lu.asc landuse 0 periodicity = 1 M 1 persistent = 2 4",
       grid_line_fault::kBadValue, "persistent"},
      // A default no grid value reaches: a boundary flux of 1e30 m/s.
      {"default of 1e30", "q.asc gw_boundary_fix_q_1 fillcode = 0 readcode = 0 defaultValue = 1e30",
       grid_line_fault::kOutOfBounds, "defaultValue"},
      {"default of -2e10", "h.asc gw_boundary_fix_h_1 fillcode = 0 defaultValue = -2e10",
       grid_line_fault::kOutOfBounds, "defaultValue"},
      {"default of -9999 (nodata) is a value", "h.asc gw_boundary_fix_h_1 fillcode = 0 "
       "defaultValue = -9999", grid_line_fault::kNone, ""},
      // One below the smallest 32-bit integer: a code grid cannot hold it.
      {"default of -2147483649", "lu.asc landuse fillcode = 0 readcode = 0 "
       "defaultValue = -2147483649", grid_line_fault::kOutOfBounds, "defaultValue"},
      {"default of 2147483647", "lu.asc landuse fillcode = 0 readcode = 0 "
       "defaultValue = 2147483647", grid_line_fault::kNone, ""},
      // Only the first item of a key would count.
      {"writecode twice", "a.asc albedo fillcode = 0 writecode = 1 writecode = 74",
       grid_line_fault::kRepeatedKey, "writecode"},
      {"defaultValue twice without blanks", "a.asc albedo fillcode = 0 defaultValue=0.2 "
       "readcode = 0 defaultValue=0.3", grid_line_fault::kRepeatedKey, "defaultValue"},
      {"statfile twice", "a.asc albedo 0 statfile = a.stat statcode = 2001 statfile = b.stat",
       grid_line_fault::kRepeatedKey, "statfile"},
      // The old-style fill code and a "fillcode" item: the item replaces it.
      {"old-style fill code and the key", "a.asc albedo 1 fillcode = 0", grid_line_fault::kNone,
       ""},
      {"a key word inside a value is no item", "a.asc albedo fillcode = 0 outname = writecode.asc "
       "writecode = 1", grid_line_fault::kNone, ""},
  };
  for (const auto& c : cases) {
    standard_grid_definition d;
    const grid_line_result r = ParseStandardGridLine(c.line, d);
    // Only the fault and its key are compared; what the definition holds after a refused line is
    // not fixed by this test.
    EXPECT_EQ(r.fault, c.fault) << c.name;
    EXPECT_EQ(r.key, c.key) << c.name;
  }
}

TEST(ParseStandardGridLine, UnknownKeysAreNamed) {
  standard_grid_definition d;
  const grid_line_result r =
      ParseStandardGridLine("a.asc a fillcode = 1 wirtecode = 2 defaultvalue=3", d);
  EXPECT_EQ(r.fault, grid_line_fault::kNone);
  // Unknown keys are listed in the order of the line. "defaultvalue" is among them because keys
  // are case-sensitive: the known spelling is "defaultValue".
  EXPECT_EQ(r.unknown_keys, (std::vector<std::string>{"wirtecode", "defaultvalue"}));
  // The values behind the unknown keys, 2 and 3, must not reach the fields they resemble.
  EXPECT_EQ(d.writecode, 0);
  EXPECT_EQ(d.default_value, 0.0);
}

// A key counts only as a whole word: "writecodes" or "myfillcode" are
// misspelt keys (named for a WARNING), not the key inside them. Values are
// wholly numbers of their kind: "12abc" is no writecode 12, "9,5" no 9.
TEST(ParseStandardGridLine, KeysAreWholeWordsAndValuesWholeNumbers) {
  const struct {
    const char* name;
    const char* line;
    grid_line_fault fault;
    const char* key;  // of a bad value
    // Expected for faulted lines too: "xfillcode = 2" ends with kNoFillcode and is still named as
    // unknown.
    std::vector<std::string> unknown;
    // Compared only where the row expects no fault; in the other rows these two numbers have no
    // effect.
    int fill_code, writecode;
  } cases[] = {
      {"key inside a longer word", "lu.asc landuse 0 writecodes = 5", grid_line_fault::kNone, "",
       {"writecodes"}, 0, 0},
      {"key behind a prefix", "lu.asc landuse myfillcode = 2 fillcode = 1",
       grid_line_fault::kNone, "", {"myfillcode"}, 1, 0},
      {"prefixed key alone is no fillcode", "lu.asc landuse xfillcode = 2",
       grid_line_fault::kNoFillcode, "", {"xfillcode"}, 0, 0},
      {"writecode 12abc", "lu.asc landuse 0 writecode = 12abc", grid_line_fault::kBadValue,
       "writecode", {}, 0, 0},
      {"writecode 2147483648", "lu.asc landuse 0 writecode = 2147483648",
       grid_line_fault::kBadValue, "writecode", {}, 0, 0},
      {"default 9,5", "lu.asc landuse 0 defaultValue = 9,5", grid_line_fault::kBadValue,
       "defaultValue", {}, 0, 0},
      {"default nan", "lu.asc landuse 0 defaultValue = nan", grid_line_fault::kBadValue,
       "defaultValue", {}, 0, 0},
      {"default 1e400", "lu.asc landuse 0 defaultValue = 1e400", grid_line_fault::kBadValue,
       "defaultValue", {}, 0, 0},
      {"periodicity 1x", "lu.asc landuse 0 periodicity = 1x M 1", grid_line_fault::kBadValue,
       "periodicity", {}, 0, 0},
      {"old-style fill code 2abc", "lu.asc landuse 2abc", grid_line_fault::kBadValue, "fillcode",
       {}, 0, 0},
      {"old-style fill code 1.5", "lu.asc landuse 1.5 writecode = 3", grid_line_fault::kBadValue,
       "fillcode", {}, 0, 3},
      {"whole numbers in other spellings", "lu.asc landuse +1 writecode = 074",
       grid_line_fault::kNone, "", {}, 1, 74},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standard_grid_definition d;
    const grid_line_result r = ParseStandardGridLine(c.line, d);
    EXPECT_EQ(r.fault, c.fault);
    EXPECT_EQ(r.key, c.key);
    EXPECT_EQ(r.unknown_keys, c.unknown);
    if (c.fault == grid_line_fault::kNone) {
      EXPECT_EQ(d.fill_code, c.fill_code);
      // In the last row "074" must give 74: read as octal it would be 7 * 8 + 4 = 60.
      EXPECT_EQ(d.writecode, c.writecode);
    }
  }
}

// The items are positional, without keys, and text behind the fourth is ignored. A missing or
// malformed item makes the whole line fail, with no fault code to say which one it was.
TEST(ParseVariableGridLine, FourItems) {
  variable_grid_definition d;
  ASSERT_TRUE(ParseVariableGridLine("snow.asc snow_cover 1 2.5 free text", d));
  EXPECT_EQ(d.file_name, "snow.asc");
  EXPECT_EQ(d.identifier, "snow_cover");
  EXPECT_EQ(d.fill_code, 1);
  EXPECT_EQ(d.default_value, 2.5);
  EXPECT_FALSE(ParseVariableGridLine("snow.asc snow_cover 1", d));
  EXPECT_FALSE(ParseVariableGridLine("snow.asc snow_cover x 2.5", d));
  // Wholly numbers: no fill code 1 from "1x", no default 2 from "2,5".
  EXPECT_FALSE(ParseVariableGridLine("snow.asc snow_cover 1x 2.5", d));
  EXPECT_FALSE(ParseVariableGridLine("snow.asc snow_cover 1 2,5", d));
  // "nan" needs a refusal of its own, since the C and C++ conversion functions such as strtod
  // accept it as a number.
  EXPECT_FALSE(ParseVariableGridLine("snow.asc snow_cover 1 nan", d));
}

TEST(DerivedNames, BaseBeforeTheLastDotOfTheFilePart) {
  EXPECT_EQ(NameBeforeLastDot("basin.grd"), "basin");
  // Without a dot the whole name is the base.
  EXPECT_EQ(NameBeforeLastDot("basin"), "basin");
  // Only the last dot counts, so "v2" stays part of the base.
  EXPECT_EQ(NameBeforeLastDot("data/basin.v2.asc"), "data/basin.v2");
  // A dot in a directory is not the file's extension.
  EXPECT_EQ(NameBeforeLastDot("../grids/basin"), "../grids/basin");
  EXPECT_EQ(NameBeforeLastDot("./basin.asc"), "./basin");
  EXPECT_TRUE(HasDotInFilePart("a/b.c"));
  // The one dot stands before the last slash and so belongs to the directory.
  EXPECT_FALSE(HasDotInFilePart("a.d/b"));
}

TEST(DerivedNames, LayerNamesPutTheLayerBeforeTheExtensionOfTheFilePart) {
  // Layer 0 stands for the plain name, with no suffix added.
  EXPECT_EQ(LayerFileName("out/etp.asc", 0), "out/etp.asc");
  EXPECT_EQ(LayerFileName("out/etp.asc", 2), "out/etp_Layer_2.asc");
  EXPECT_EQ(LayerFileName("etp.grd", 1), "etp_Layer_1.grd");
  // A dot in a directory part is not the extension: no folder "._Layer_2".
  EXPECT_EQ(LayerFileName("../etp", 2), "../etp_Layer_2");
  // With no extension in the file part the suffix goes to the very end, and the layer number is
  // written without padding.
  EXPECT_EQ(LayerFileName("out.d/etp", 11), "out.d/etp_Layer_11");
}

TEST(DerivedNames, SameFileThroughDifferentSpellings) {
  test::scratch_dir dir;
  // The directory must exist before the file system can resolve a path that passes through
  // "in/..".
  std::filesystem::create_directory(dir.path() / "in");
  test::WriteFile(dir / "in/x.asc", "x");
  EXPECT_TRUE(IsSameFile(dir / "in/x.asc", dir / "in/../in/./x.asc"));
  // An equal file name is not enough; the directories differ.
  EXPECT_FALSE(IsSameFile(dir / "in/x.asc", dir / "x.asc"));
  // Neither spelling leads to an existing file, so the answer has to come from the resolved paths;
  // std::filesystem::equivalent reports an error when neither file exists.
  EXPECT_TRUE(IsSameFile(dir / "new.asc", dir / "in/../new.asc"));  // not yet existing
}

}  // namespace
}  // namespace tavro
