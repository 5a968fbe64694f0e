// expression_parser and parser_variable_list: the evaluator of one line of
// user arithmetic (numbers, named variables, the constants EULER and PI,
// thirteen functions of one argument, seventeen infix operators, a prefix
// minus and a postfix factorial, with an optional top-level assignment
// "name = expression") and the named values it reads and writes.
//
// The silting-up model writes its per-cell inputs into a variable list,
// evaluates the user's statements one after the other and reads the results
// back. Parsing and computing are one recursive-descent pass with one token
// of look-ahead; nothing is compiled or cached, so every call parses anew.
//
// Evaluate never throws an evaluation error: it returns "Ans = %g" with the
// value or "Error: %s (col %i)" with the message and the 1-based column.
// Only running out of memory passes to the caller.
//
// Neither class is synchronised: one thread per evaluator and per list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

struct parser_variable {
  std::string name;  // as last written by Set; stored whole
  double value = 0;
};

// Named values compared without regard to case (ASCII letters). Entries
// stand in the order their names were first set; Delete moves the last entry
// into the gap. Clear keeps the storage (entries and their name buffers), so
// refilling the list for the next grid cell allocates nothing.
class parser_variable_list {
 public:
  // Replaces the entry of that name (value and spelling) or appends one.
  // Always true; the evaluator still treats false as a refused assignment.
  bool Set(std::string_view name, double value);
  // False, with value untouched, when the name is not in the list.
  bool Get(std::string_view name, double& value) const;
  bool Exists(std::string_view name) const;
  bool Delete(std::string_view name);
  void Clear();
  // False, with value untouched, for an index outside 0..Count()-1.
  bool GetByIndex(std::int32_t index, double& value) const;
  // Position of the entry, -1 when absent.
  std::int32_t IndexOf(std::string_view name) const;
  std::int32_t Count() const { return count_; }
  // Name of the entry at a position (0..Count()-1).
  const std::string& NameAt(std::int32_t index) const { return entries_[index].name; }

 private:
  std::vector<parser_variable> entries_;  // entries_[0..count_-1] are live
  std::int32_t count_ = 0;
};

class expression_parser {
 public:
  // The longest expression text accepted; a longer one fails with code 200.
  static constexpr std::size_t kMaxExpressionLength = 255;

  // An evaluation error: the column is 1-based in the expression text, or -1
  // where the factorial operator reports it.
  struct Error {
    Error(int column, int code);
    Error(int column, int code, std::string_view argument);
    Error(int column, int code, long long argument);
    int column;
    int code;
    std::string message;
  };

  // Evaluator with a list of its own.
  expression_parser();
  // Evaluator over the caller's list, which must outlive it.
  explicit expression_parser(parser_variable_list& variables);
  expression_parser(const expression_parser&) = delete;
  expression_parser& operator=(const expression_parser&) = delete;

  // Evaluates the whole text; the returned text stays valid until the next
  // call. After success the variable "Ans" holds the value.
  const std::string& Evaluate(std::string_view expression);

  parser_variable_list& Variables() { return *variables_; }
  // The number tokens of expression that are numbers only in part: the
  // evaluator reads a number as far as strtod takes it ("1.2.3" as 1.2, "."
  // as 0, "1e" as 1), which a reader of statements warns about once, before
  // any cell is computed. Tokens after one that is none of the language's
  // are not looked at (the evaluation fails there).
  static std::vector<std::string> PartlyReadNumbers(std::string_view expression);

  // Text of an error code ("Unknown error" for a code without one).
  static const char* ErrorText(int code);

 private:
  enum token_kinds : std::int32_t {
    kNone = -1, kDelimiter = 0, kNumber = 1, kVariable = 2, kFunction = 3, kUnknown = 4
  };

  void GetToken();
  static int GetOperatorCode(std::string_view token);
  double ApplyOperator(int code, double left, double right) const;
  double ParseInfix(int first, int last, double (expression_parser::*next)());
  double ParseAssignment();
  double ParseLogical();
  double ParseComparison();
  double ParseAdditive();
  double ParseMultiplicative();
  double ParsePower();
  double ParseFactorial();
  double ParseUnaryMinus();
  double ParseFunctionCall();
  double ParsePrimary();
  double EvalVariable(const std::string& name) const;
  double EvalFunction(const std::string& name, double value) const;
  int TokenColumn() const;

  parser_variable_list own_variables_;
  parser_variable_list* variables_;
  std::string text_;
  std::size_t cursor_ = 0;
  std::string token_;
  std::int32_t token_kind_ = kNone;
  double answer_ = 0;
  std::string result_text_;
};

// Truncation toward zero to a 32-bit signed integer, as the integer
// operators use it: NaN and values outside the range give -2147483648.
std::int32_t ExpressionInteger(double value);

// Factorial of an integer-valued argument n: n · (n-1) · … · 2, so that
// 0! = 1 and a negative integer yields itself. Throws
// expression_parser::Error 400 at the given column for any other argument.
double ExpressionFactorial(double value, int column);

}  // namespace tavro
