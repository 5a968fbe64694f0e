// Every line of a positional section deleted and every line repeated: each
// such control file must end the module's construction with its code and a
// FATAL entry that names a line of the section at or after the change.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "core/diaglog.h"
#include "support/diag_capture.h"
#include "support/test_support.h"

namespace tavro::test {

// make(text) builds the module from the control file text and returns its
// error code. Lines first..last of text are mutated one at a time; a
// mutation's code is 17 unless codes names it ("line 7 deleted").
template <typename Make>
void ExpectEveryLineMutationRefused(const diag_capture& cap, const std::string& text, int first,
                                    int last, const std::string& section, Make&& make,
                                    const std::map<std::string, int>& codes = {}) {
  for (const line_mutation& m : LineMutations(text, first, last)) {
    SCOPED_TRACE(section + ": " + m.name);
    const std::size_t before = cap.Entries().size();
    const auto code = codes.find(m.name);
    EXPECT_EQ(make(m.text), code == codes.end() ? 17 : code->second);
    const auto entries = cap.Entries();
    int named = -1;
    for (std::size_t i = before; i < entries.size(); ++i)
      if (entries[i].level == kFatal)
        named = std::max(named, NamedControlLine(entries[i].text, section));
    EXPECT_GE(named, m.first_changed_line) << m.text;
  }
}

}  // namespace tavro::test
