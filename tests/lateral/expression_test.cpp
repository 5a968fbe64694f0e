// The expression evaluator and its variable list: one table of expressions
// with the result texts worked out by hand (precedence, associativity, the
// 32-bit integer operators, the factorial rule, every error code with its
// column), the list's case-insensitive operations, and the unsafe inputs
// (long texts and names, zero remainders) that must neither trap nor overrun.
#include "lateral/expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tavro {
namespace {

struct eval_case {
  std::string expression;
  std::string expected;  // the result text
};

// Evaluated in order on one evaluator, so that later cases see the
// variables and "Ans" that earlier ones left.
TEST(ExpressionParser, TableOfExpressions) {
  const std::string text255 = std::string(253, ' ') + "42";
  const std::vector<eval_case> cases = {
      {"2 + 3 * 4", "Ans = 14"},
      {"7 % 3 * 2", "Ans = 2"},
      {"10 / 4 % 2", "Ans = 0"},  // 2.5 truncates to 2
      {"8 / 2 / 2", "Ans = 2"},
      {"4 | 2 = 2", "Ans = 5"},  // "=" binds tighter than "|"
      {"1 + 2 = 3", "Ans = 1"},
      {"2 ^ 3 ^ 2", "Ans = 64"},  // left-associative
      {"-2 ^ 2", "Ans = 4"},      // the minus binds tighter
      {"2 ^ -1", "Ans = 0.5"},
      {"2--3", "Ans = 5"},
      {"2*-3", "Ans = -6"},
      {"1 << 33", "Ans = 2"},  // count modulo 32
      {"1 << 31", "Ans = -2.14748e+09"},  // the sign bit
      {"-16 >> 2", "Ans = -4"},  // arithmetic shift
      {"5 || 3", "Ans = 6"},
      {"6 & 3", "Ans = 2"},
      {"-7 % 3", "Ans = -1"},
      {"7.9 % 3", "Ans = 1"},
      {"1 <> 2", "Ans = 1"},
      {"2 <= 2 & 3 >= 4", "Ans = 0"},
      {"0!", "Ans = 1"},
      {"5!", "Ans = 120"},
      {"-3!", "Ans = -3"},
      {"3! !", "Ans = 720"},
      {"3!!", "Error: Unknown operator !! (col 2)"},
      {"2.5!", "Error: Integer value expected in function factorial (col -1)"},
      {"FACTORIAL(2.5)", "Error: Integer value expected in function factorial (col 15)"},
      {"factorial(4)", "Ans = 24"},
      {"x = 3", "Ans = 3"},
      {"X + 1", "Ans = 4"},
      {"ans * 2", "Ans = 8"},
      {"(x = 3)", "Ans = 1"},  // inside parentheses "=" compares
      {"x", "Ans = 3"},
      {"PI = 3", "Ans = 3"},
      {"PI", "Ans = 3.14159"},  // the constant wins over the variable
      {"EULER", "Ans = 2.71828"},
      {"sin (0)", "Ans = 0"},
      {"sin 0", "Error: Unknown variable sin (col 1)"},
      {"", "Error: Empty expression (col 1)"},
      {"   ", "Error: Empty expression (col 4)"},
      {"2 +", "Error: Unexpected end of expression (col 4)"},
      {"(2", "Error: Parentesis ) missing (col 3)"},
      {"2 3", "Error: Unexpected part: 3 (col 3)"},
      {"2)", "Error: Unknown operator ) (col 2)"},
      {"a # b", "Error: Syntax error in part: # b (col 3)"},
      {"+5", "Error: Value expected (col 1)"},
      {"--5", "Error: Value expected (col 2)"},
      {"FOO(1)", "Error: Unknown function FOO (col 7)"},
      {"y", "Error: Unknown variable y (col 1)"},
      {"1/0", "Ans = inf"},
      {"2e3", "Ans = 2000"},
      {"1e", "Ans = 1"},
      {"1.2.3", "Ans = 1.2"},
      {".5", "Ans = 0.5"},
      {"ABS(-2) + EXP(0) + SIGN(-4) + SQRT(9) + LOG(1) + LOG10(100)", "Ans = 7"},
      {"COS(0) + TAN(0) + ASIN(0) + ACOS(1) + ATAN(0)", "Ans = 1"},
      {"SIGN(0)", "Ans = 0"},
      {"sqrt(cos(0) + 3)", "Ans = 2"},
      {"-sqrt(4)", "Ans = -2"},
      {"Ans", "Ans = -2"},
      {"a = 3 )", "Error: Unknown operator ) (col 7)"},
      {"a", "Ans = 3"},  // assigned although the text failed afterwards
      {"1;", "Error: Syntax error in part: ; (col 2)"},
      {text255, "Ans = 42"},
      {text255 + " ", "Error: Too long expression, maximum number of characters exceeded (col 256)"},
  };
  expression_parser parser;
  for (const auto& c : cases) {
    EXPECT_EQ(parser.Evaluate(c.expression), c.expected) << "expression: \"" << c.expression << '"';
  }
}

// The numbers the evaluator reads only in part, for a warning before any
// cell is computed.
TEST(ExpressionParser, NumbersReadOnlyInPartAreFound) {
  const struct {
    const char* expression;
    std::vector<std::string> found;
  } cases[] = {
      {"X=1.2.3*Y", {"1.2.3"}},
      {"a=.+1e-x", {".", "1e-"}},
      {"2e3+.5-1E+2*0.", {}},
      {"1.5.5+2,5", {"1.5.5"}},  // nothing behind the unknown ","
      {"", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(expression_parser::PartlyReadNumbers(c.expression), c.found) << c.expression;
}

TEST(ExpressionParser, FailedTextLeavesAnsAtTheLastSuccess) {
  parser_variable_list list;
  expression_parser parser(list);
  ASSERT_EQ(parser.Evaluate("5"), "Ans = 5");
  EXPECT_EQ(parser.Evaluate("a = 3 )"), "Error: Unknown operator ) (col 7)");
  double value = 0;
  ASSERT_TRUE(list.Get("Ans", value));
  EXPECT_EQ(value, 5);
  ASSERT_TRUE(list.Get("A", value));
  EXPECT_EQ(value, 3);
}

// Fixed-size buffers once cut or overran these: the message carries the
// whole rest of the text, a long name is stored whole and found again, a
// long digit run is read whole.
TEST(ExpressionParser, LongNamesMessagesAndTokensStayWhole) {
  expression_parser parser;
  const std::string name(120, 'q');
  EXPECT_EQ(parser.Evaluate(name + "_a = 2"), "Ans = 2");
  EXPECT_EQ(parser.Evaluate(name + "_A * 3"), "Ans = 6");
  EXPECT_EQ(parser.Evaluate(name + "_b"), "Error: Unknown variable " + name + "_b (col 1)");
  const std::string rest = "$" + std::string(200, 'z');
  EXPECT_EQ(parser.Evaluate("1 + " + rest), "Error: Syntax error in part: " + rest + " (col 5)");
  EXPECT_EQ(parser.Evaluate(std::string(60, '0') + "7"), "Ans = 7");
  EXPECT_EQ(parser.Evaluate("1 " + std::string(100, '<')),
            "Error: Unknown operator " + std::string(100, '<') + " (col 3)");
}

// A zero divisor of "%" and -2147483648 % -1 trap the processor with a
// plain integer remainder; they give NaN and 0. Integer conversion of NaN
// and of values beyond 32 bits is defined as -2147483648.
TEST(ExpressionParser, IntegerOperatorsNeverTrap) {
  parser_variable_list list;
  expression_parser parser(list);
  const auto ans = [&](const char* text) {
    EXPECT_EQ(parser.Evaluate(text).rfind("Ans = ", 0), 0u) << text;
    double value = -1;
    EXPECT_TRUE(list.Get("Ans", value));
    return value;
  };
  EXPECT_TRUE(std::isnan(ans("5 % 0")));
  EXPECT_TRUE(std::isnan(ans("5 % 0.5")));  // 0.5 truncates to 0
  EXPECT_EQ(ans("5 % 0 = 5 % 0"), 0);         // NaN never equals
  EXPECT_EQ(ans("(-2147483647 - 1) % -1"), 0);
  EXPECT_EQ(ans("5 % (0/0)"), 5);  // NaN converts to -2147483648
  EXPECT_EQ(ans("3e9 | 0"), -2147483648.0);
  EXPECT_EQ(ans("(0/0) & -1"), -2147483648.0);
  EXPECT_EQ(ans("-2147483648 % 5"), -3);
  EXPECT_EQ(ans("1 << -1"), -2147483648.0);  // count 31
  EXPECT_EQ(parser.Evaluate("2147483647!"), "Ans = inf");
  EXPECT_EQ(parser.Evaluate("3e9!"), "Error: Integer value expected in function factorial (col -1)");
}

TEST(ExpressionIntegers, TruncationAndRange) {
  EXPECT_EQ(ExpressionInteger(2.9), 2);
  EXPECT_EQ(ExpressionInteger(-2.9), -2);
  EXPECT_EQ(ExpressionInteger(2147483647.9), 2147483647);
  EXPECT_EQ(ExpressionInteger(-2147483648.9), INT32_MIN);
  EXPECT_EQ(ExpressionInteger(2147483648.0), INT32_MIN);
  EXPECT_EQ(ExpressionInteger(-2147483649.0), INT32_MIN);
  EXPECT_EQ(ExpressionInteger(std::nan("")), INT32_MIN);
  EXPECT_EQ(ExpressionInteger(INFINITY), INT32_MIN);
}

TEST(ParserVariableList, CaseInsensitiveSetGetAndRespelling) {
  parser_variable_list list;
  EXPECT_TRUE(list.Set("a", 1));
  EXPECT_TRUE(list.Set("A", 2));
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.NameAt(0), "A");
  double value = -1;
  EXPECT_TRUE(list.Get("a", value));
  EXPECT_EQ(value, 2);
  EXPECT_TRUE(list.Exists("A"));
  value = -1;
  EXPECT_FALSE(list.Get("ab", value));
  EXPECT_EQ(value, -1);
  EXPECT_FALSE(list.Exists("a_"));
}

TEST(ParserVariableList, DeleteMovesTheLastEntryIntoTheGap) {
  parser_variable_list list;
  list.Set("x", 1);
  list.Set("y", 2);
  list.Set("z", 3);
  EXPECT_TRUE(list.Delete("X"));
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.IndexOf("z"), 0);
  EXPECT_EQ(list.IndexOf("y"), 1);
  double value = 0;
  ASSERT_TRUE(list.GetByIndex(0, value));
  EXPECT_EQ(value, 3);
  // Absent names change nothing.
  EXPECT_FALSE(list.Delete("x"));
  EXPECT_EQ(list.IndexOf("x"), -1);
  EXPECT_EQ(list.Count(), 2);
  value = 7;
  EXPECT_FALSE(list.GetByIndex(-1, value));
  EXPECT_FALSE(list.GetByIndex(2, value));
  EXPECT_EQ(value, 7);
}

TEST(ParserVariableList, ClearEmptiesAndSetAppendsAtZero) {
  parser_variable_list list;
  list.Set("x", 1);
  list.Set("y", 2);
  list.Clear();
  double value = 9;
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(list.Get("x", value));
  EXPECT_FALSE(list.Exists("y"));
  EXPECT_EQ(value, 9);
  list.Set("w", 5);
  EXPECT_EQ(list.IndexOf("w"), 0);
  ASSERT_TRUE(list.Get("W", value));
  EXPECT_EQ(value, 5);
  EXPECT_FALSE(list.Exists("x"));  // the reused slot does not bring back x
}

}  // namespace
}  // namespace tavro
