// libFuzzer target over the expression evaluator: any text must end in an
// "Ans = " or an "Error: " result, with no evaluation error escaping, no
// access outside a buffer (ASan), no undefined behaviour such as an integer
// remainder by zero or an out-of-range conversion (UBSan), and no hang.
// The input is split at newlines into several expressions evaluated on one
// evaluator, so that assignments feed later expressions.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lateral/expression.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavro::expression_parser parser;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (true) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    const std::string& result = parser.Evaluate(line);
    if (result.rfind("Ans = ", 0) != 0 && result.rfind("Error: ", 0) != 0) std::abort();
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  return 0;
}
