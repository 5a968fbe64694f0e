// A control-rule table for the tests: one day column, keys 0 and key2,
// values 0 and value2, no cap, acting at every hour.
#pragma once

#include "routing/abfluss_rules.h"

namespace tavro::test {

inline void OneColumnRules(control_rule_table& t, double key2, double value2) {
  t.rule_rows = 2;
  t.rule_columns = 1;
  t.column_days = {0, 1};
  t.rule_key = {0, 0, key2};
  t.rule_values = {{}, {0, 0, value2}};
  t.target_cap = {0, -1};
  t.week_days = {0, -1};
  t.start_hour = {0, -1};
  t.stop_hour = {0, -1};
  t.flow_indexed = false;
  ComputeRuleSlopes(t);
}

}  // namespace tavro::test
