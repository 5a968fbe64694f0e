// The multilayer land-use table: layer lists, canopy defaults, block shapes,
// and the failures 110, 111 and 112 with their messages.
#include "tables/multilay.h"

#include <gtest/gtest.h>

#include <vector>

#include "tables/table_harness.h"

namespace tavro {
namespace {

using test::Tables;
using test::table_harness;

// Its single entry has code 3, yet the layer lists below also name 4, 7, 9 and 12 and are expected
// to read with result 0: reading the multilayer table does not require a layer's code to be in the
// land-use table.
const char* const kOneLanduse =
    "1\n3 forest 0.1 80 80 80 80 80 80 80 80 80 80 80 80 1 120 240 366 5 5 5 5 10 10 10 10 0.9 "
    "0.9 0.9 0.9 1 1 1 1 1 3.45\n";

// Element 0 is the count and is copied too, so {3, 3, 7, 12} gives four elements. The array must
// hold layers[0] + 1 readable values.
std::vector<int> Layers(const int* layers) { return std::vector<int>(layers, layers + layers[0] + 1); }

TEST(multilayer_table, LayerListsAndCanopyParameters) {
  struct layer_case {
    const char* what;
    std::string block;
    int code;
    const char* name;
    std::vector<int> layers;  // element 0 = count
    // A block that leaves these out expects the defaults, 0.3 and 10.
    double k_extinct, lai_scale;
    // A field not wholly one code is read as the format has it, but warned
    // about, naming the entry's line (empty: no warning).
    std::string warning;
  };
  // The 7 depends on how many lines come before the entry, so a line added to kOneLanduse, or
  // written by Tables ahead of the section, changes it.
  const std::string at = "line 7, section [multilayer_landuse], multilayer land use ";
  // Only commas part the fields. "3 7 12" is thus one field, of which the leading 3 is kept,
  // giving {1, 3}. "x" has no leading number and drops out, so three fields leave two layers;
  // "7.5" is cut to 7. A line break inside the list or the block changes nothing and brings no
  // warning.
  const layer_case cases[] = {
      {"commas separate", "5 beech Landuse_Layers = 3, 7, 12; }", 5, "beech", {3, 3, 7, 12}, 0.3, 10,
       ""},
      {"blanks do not", "6 spruce Landuse_Layers = 3 7 12; }", 6, "spruce", {1, 3}, 0.3, 10,
       at + "6: the field \"3 7 12\" of \"Landuse_Layers\" is not one land-use code (codes are "
            "whole numbers separated by commas): it is read as layer code 3"},
      {"a word is skipped", "7 mixed Landuse_Layers = 3, x, 12; k_extinct = 0.5; LAI_scale = 8; }", 7,
       "mixed", {2, 3, 12}, 0.5, 8,
       at + "7: the field \"x\" of \"Landuse_Layers\" is not one land-use code (codes are "
            "whole numbers separated by commas): it is skipped, which leaves the entry a layer "
            "less"},
      {"a code with a fraction", "9 pine Landuse_Layers = 3, 7.5; }", 9, "pine", {2, 3, 7}, 0.3, 10,
       at + "9: the field \"7.5\" of \"Landuse_Layers\" is not one land-use code"},
      {"block over lines", "8 orchard Landuse_Layers = 4,\n 9;\n  k_extinct = 0.45;\n}", 8,
       "orchard", {2, 4, 9}, 0.45, 10, ""},
  };
  for (const layer_case& c : cases) {
    SCOPED_TRACE(c.what);
    table_harness h(Tables(kOneLanduse, "1\n" + c.block + "\n"));
    ASSERT_EQ(h.ReadTables(), 0) << h.First(kFatal);
    // The settings hold a pointer into the vector's own storage, so the vector must not reallocate
    // once the pointer is set.
    ASSERT_EQ(h.settings->MultilayerTable(), h.tables.MultilayerEntries().data());
    // Element 0 is the header, whose code is the number of entries; the entries themselves start
    // at 1.
    EXPECT_EQ(h.Multilayer(0).GetCode(), 1);
    const multilayer_landuse_entry& e = h.Multilayer(1);
    EXPECT_EQ(e.GetCode(), c.code);
    EXPECT_EQ(e.GetCodeAsRead(), c.code);
    EXPECT_EQ(e.GetName(), c.name);
    EXPECT_EQ(e.GetLayerCount(), c.layers[0]);
    EXPECT_EQ(Layers(e.GetLanduseLayers()), c.layers);
    EXPECT_EQ(Layers(e.GetLayerCodesAsRead()), c.layers);
    // Compared exactly: the reader has to arrive at the same double as the compiler does for the
    // literal.
    EXPECT_EQ(e.GetKExtinct(), c.k_extinct);
    EXPECT_EQ(e.GetLAIScale(), c.lai_scale);
    // The general fragment is counted first, so that together with the full text below it proves
    // that the one warning given is the expected one.
    EXPECT_EQ(h.Count(kWarning, "is not one land-use code"), c.warning.empty() ? 0u : 1u);
    if (!c.warning.empty()) {
      EXPECT_EQ(h.Count(kWarning, c.warning), 1u) << h.First(kWarning);
    }
  }
}

// A null pointer marks the missing section, whereas a section with a count of 0 still gives a
// table with its header.
TEST(multilayer_table, AbsentSectionMeansOneLayerFromTheLanduseGrid) {
  table_harness h(Tables(kOneLanduse));
  ASSERT_EQ(h.ReadTables(), 0);
  EXPECT_EQ(h.settings->MultilayerTable(), nullptr);
  EXPECT_TRUE(h.tables.MultilayerEntries().empty());
}

TEST(multilayer_table, EmptyTableHoldsItsHeaderOnly) {
  table_harness h(Tables(kOneLanduse, "0\n"));
  ASSERT_EQ(h.ReadTables(), 0);
  ASSERT_EQ(h.tables.MultilayerEntries().size(), 1u);
  EXPECT_EQ(h.Multilayer(0).GetCode(), 0);
}

TEST(multilayer_table, MalformedTablesEndWithTheirCodeAndMessages) {
  struct bad_case {
    const char* what;
    // The whole section including its count line, unlike the block of the first test, which gets
    // "1\n" put before it.
    std::string section;
    int code;
    std::vector<std::string> fatal;  // the FATAL entries, in order (beginnings)
  };
  // Unequal layer counts give 111, an entry without Landuse_Layers 112, the rest 110. A fault
  // inside a block logs its cause and then a summary with "some parameters could not be read"; a
  // bad count or a missing entry logs one message only. The third entry is named by its code, 4,
  // but the block starting with "b" has no readable code and is named by its place, 2. A list of
  // words alone fails, though one word beside valid codes is merely skipped with a warning.
  const bad_case cases[] = {
      {"layer counts differ",
       "3\n1 a Landuse_Layers = 3, 3; }\n2 b Landuse_Layers = 3, 3; }\n4 c Landuse_Layers = 3, 3, 3; }\n",
       111,
       {"FATAL: \nThe numbers of landuse layers has to be equal for all multilayer-landuse types\n"
        "(here: multilayer-landuse type 4: 3 layers, but multilayer-landuse type 2: 2 layers)\n\n"}},
      {"line without layers", "1\n1 a k_extinct = 0.3; }\n", 112,
       {"FATAL: multiple landuse table: parameter Landuse_Layers not found 1 a k_extinct = 0.3; }"}},
      {"end of file inside a block", "1\n1 a Landuse_Layers = 3;\n", 110,
       {"FATAL: multilayer_landuse_table code 1: the control file ends inside the entry's block",
        "FATAL: multilayer_landuse_table code 1: some parameters could not be read\n1 a Landuse_Layers"}},
      {"end of file before the last entry", "2\n1 a Landuse_Layers = 3; }\n", 110,
       {"FATAL: multilayer_landuse_table: the control file ends before entry 2 of 2"}},
      {"negative count", "-1\n", 110,
       {"FATAL: multilayer_landuse_table: the number of entries is -1"}},
      {"no layer code", "1\n1 a Landuse_Layers = x, y; }\n", 110,
       {"FATAL: multilayer_landuse_table code 1: \"Landuse_Layers\" holds no land-use code",
        "FATAL: multilayer_landuse_table code 1: some parameters could not be read"}},
      {"layer list without =", "1\n1 a Landuse_Layers 3, 4; }\n", 110,
       {"FATAL: multilayer_landuse_table code 1: item \"Landuse_Layers\" has no value",
        "FATAL: multilayer_landuse_table code 1: some parameters could not be read"}},
      {"unreadable code", "2\n1 a Landuse_Layers = 3; }\nb Landuse_Layers = 3; }\n", 110,
       {"FATAL: multilayer_landuse_table code 2: the block does not begin with its code",
        "FATAL: multilayer_landuse_table code 2: some parameters could not be read"}},
      {"hexadecimal code", "1\n0x1 a Landuse_Layers = 3; }\n", 110,
       {"FATAL: multilayer_landuse_table code 1: the block does not begin with its code",
        "FATAL: multilayer_landuse_table code 1: some parameters could not be read"}},
      {"value without ;", "1\n1 a Landuse_Layers = 3; k_extinct = 0.4 }\n", 110,
       {"FATAL: multilayer_landuse_table code 1: item \"k_extinct\" has no value",
        "FATAL: multilayer_landuse_table code 1: some parameters could not be read"}},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.what);
    table_harness h(Tables(kOneLanduse, c.section));
    EXPECT_EQ(h.ReadTables(), c.code);
    const auto fatal = h.diag.Find(kFatal, "");
    // Must be an ASSERT: the loop runs over the logged entries and indexes c.fatal with the same
    // i, so a surplus entry would read past its end.
    ASSERT_EQ(fatal.size(), c.fatal.size());
    // An entry begins with the expected text, or names its line before it.
    for (std::size_t i = 0; i < fatal.size(); ++i) {
      // The logged text is held in escaped form, so the expected beginning needs the same escaping
      // to match.
      const std::string expected = EscapeXmlText(test::WithoutLevel(c.fatal[i]));
      const std::string& text = fatal[i].text;
      // rfind with position 0 can match only at the start, which makes it a prefix test. In the
      // second form the expected text must directly follow the section name; the line number
      // before it is left unchecked, as is whatever follows the expected text.
      EXPECT_TRUE(text.rfind(expected, 0) == 0 ||
                  (text.rfind("control file ", 0) == 0 &&
                   text.find(", section [multilayer_landuse]: " + expected) != std::string::npos))
          << text;
    }
  }
}

}  // namespace
}  // namespace tavro
