// Table block items and list reading.
#include "tables/tabitem.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/test_support.h"

namespace tavro {
namespace {

// Value and state are compared for each text, so an absent or malformed item must also give an
// empty value. A found value is the raw text between '=' and ';' with its blanks and line breaks
// kept: "x = ;" gives one blank, not an empty string.
TEST(tabitem, ItemsAreFoundAsWholeKeysByTheirFirstOccurrence) {
  struct item_case {
    const char* text;
    const char* key;
    item_state state;
    const char* value;
  };
  const item_case cases[] = {
      {"{ LAI = 1 2; Z0 = 3; }", "LAI", item_state::kFound, " 1 2"},
      {"{ LAI = 1 2; LAI = 5; }", "LAI", item_state::kFound, " 1 2"},
      {"{ LAI =\n 1\n 2;\n}", "LAI", item_state::kFound, "\n 1\n 2"},
      {"{ Z0 = 3; }", "LAI", item_state::kAbsent, ""},
      {"{ LAI 1 2; Z0 = 3; }", "LAI", item_state::kMalformed, ""},  // ';' before '='
      {"{ LAI = 1 2 }", "LAI", item_state::kMalformed, ""},         // no ';'
      {"{ x = ; }", "x", item_state::kFound, " "},
      // Whole keys: a longer key or a key inside a value is no item.
      {"{ LAI_scale = 2; }", "LAI", item_state::kAbsent, ""},
      {"{ XLAI = 2; LAI = 3; }", "LAI", item_state::kFound, " 3"},
      {"{ Albedo = LAI; }", "LAI", item_state::kAbsent, ""},
  };
  for (const auto& c : cases) {
    const table_item item = FindTableItem(c.text, c.key);
    EXPECT_EQ(item.state, c.state) << c.text;
    EXPECT_EQ(item.value, c.value) << c.text;
  }
}

TEST(tabitem, ListFields) {
  EXPECT_EQ(CountListFields(" 1 120\t240\n366 "), 4);
  // Commas separate like blanks, and neighbouring separators make no empty field: "1,120,,240"
  // counts 1, 120 and 240, hence 3 and not 4.
  EXPECT_EQ(CountListFields("1,120,,240"), 3);
  EXPECT_EQ(CountListFields("  "), 0);
}

}  // namespace
}  // namespace tavro
