// expression_parser and parser_variable_list (see expression.h).
//
// Levels, loosest first, each infix level left-associative:
//   assignment (top level only) | & | << >> | = <> < > <= >= | + - |
//   * / % || | ^ | postfix ! | prefix - | function call, ( ), number, name.
// So 2^3^2 = 64, -2^2 = 4 and 4 | 2 = 2 is 4 | (2 = 2) = 5.
#include "lateral/expression.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavro {

namespace {

// Changes ASCII letters only, so name matching does not depend on the locale.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Compares names without regard to case. The length check comes first, so the loop can index both
// views with one counter.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// strchr also finds the terminating null of its string, hence the separate test for '\0'. The
// minus sign is left out on purpose of the scan: in 2*-3 the run of operator characters ends at
// "*", and "-" becomes its own token.
bool IsOperatorChar(char c) { return c != '\0' && std::strchr("&|<>=+/*%^!", c) != nullptr; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNumberChar(char c) { return IsDigit(c) || c == '.'; }
bool IsNameStart(char c) {
  const char u = Upper(c);
  return (u >= 'A' && u <= 'Z') || u == '_';
}
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c); }

constexpr double kEuler = 2.718281828459045;
constexpr double kPi = 3.141592653589793;

}  // namespace

// ---------------------------------------------------------------------------
// parser_variable_list

bool parser_variable_list::Set(std::string_view name, double value) {
  // An existing entry is overwritten in place and takes the spelling of the latest call: after
  // setting "abc" and then "ABC" there is one entry, named "ABC".
  const std::int32_t index = IndexOf(name);
  if (index >= 0) {
    entries_[index].name.assign(name);
    entries_[index].value = value;
    return true;
  }
  // entries_ can be longer than count_ after Delete or Clear. The slot at count_ is then reused,
  // and the vector grows only when every slot is live.
  if (static_cast<std::size_t>(count_) == entries_.size()) entries_.emplace_back();
  entries_[count_].name.assign(name);
  entries_[count_].value = value;
  ++count_;
  return true;
}

bool parser_variable_list::Get(std::string_view name, double& value) const {
  const std::int32_t index = IndexOf(name);
  if (index < 0) return false;
  value = entries_[index].value;
  return true;
}

bool parser_variable_list::Exists(std::string_view name) const { return IndexOf(name) >= 0; }

// Does not keep the order: the last live entry takes the index of the deleted one, so indices used
// with GetByIndex may name another variable afterwards.
bool parser_variable_list::Delete(std::string_view name) {
  const std::int32_t index = IndexOf(name);
  if (index < 0) return false;
  // The last entry moves into the gap; swapping keeps its name buffer for reuse.
  std::swap(entries_[index], entries_[count_ - 1]);
  // The deleted entry now lies just past the live range. If it was the last one, the swap
  // exchanged it with itself and this decrement alone removes it.
  --count_;
  return true;
}

// Drops the entries but keeps their slots and name buffers for later calls of Set.
void parser_variable_list::Clear() { count_ = 0; }

bool parser_variable_list::GetByIndex(std::int32_t index, double& value) const {
  // The bound is count_, not entries_.size(), because slots past count_ hold leftovers of deleted
  // variables.
  if (index < 0 || index >= count_) return false;
  value = entries_[index].value;
  return true;
}

// Linear search through the live slots, ignoring case; -1 means not found. Set relies on it to
// keep names unique.
std::int32_t parser_variable_list::IndexOf(std::string_view name) const {
  for (std::int32_t i = 0; i < count_; ++i) {
    if (SameName(entries_[i].name, name)) return i;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Errors

const char* expression_parser::ErrorText(int code) {
  // Texts that end in a blank are completed by the Error constructors that take an argument: code
  // 103 with "x" gives "Unknown variable x".
  switch (code) {
    case 1: return "Syntax error in part: ";
    case 2: return "Syntax error";
    case 3: return "Parentesis ) missing";
    case 4: return "Empty expression";
    case 5: return "Unexpected part: ";
    case 6: return "Unexpected end of expression";
    case 7: return "Value expected";
    case 101: return "Unknown operator ";
    case 102: return "Unknown function ";
    case 103: return "Unknown variable ";
    case 104: return "Unknown error";
    case 200: return "Too long expression, maximum number of characters exceeded";
    case 300: return "Defining variable failed";
    case 400: return "Integer value expected in function ";
    default: return "Unknown error";
  }
}

expression_parser::Error::Error(int column_in, int code_in)
    : column(column_in), code(code_in), message(ErrorText(code_in)) {}

expression_parser::Error::Error(int column_in, int code_in, std::string_view argument)
    : Error(column_in, code_in) {
  message.append(argument);
}

expression_parser::Error::Error(int column_in, int code_in, long long argument)
    : Error(column_in, code_in) {
  message.append(std::to_string(argument));
}

// ---------------------------------------------------------------------------
// Integer operators and the factorial

std::int32_t ExpressionInteger(double value) {
  // The comparison is false for NaN; the bounds are exact doubles.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
  // The cast truncates toward zero and is defined only because of the range test above: 7.9 gives
  // 7, and -2147483648.5 still gives -2147483648.
  return static_cast<std::int32_t>(value);
}

double ExpressionFactorial(double value, int column) {
  const std::int32_t n = ExpressionInteger(value);
  // Converting back and comparing rejects fractions, NaN and values beyond 32 bits in one test:
  // 2.5 becomes 2, which differs from 2.5.
  if (static_cast<double>(n) != value) throw expression_parser::Error(column, 400, "factorial");
  // The product starts at n and is multiplied by n-1 down to 2: for 5 it runs 5, 20, 60, 120. The
  // counter is 64 bits wide so that n - 1 cannot overflow at the smallest 32-bit n.
  double product = n;
  // Once the product is infinite it stays so; stop instead of counting down
  // from a large n.
  for (std::int64_t k = static_cast<std::int64_t>(n) - 1; k >= 2 && std::isfinite(product); --k) {
    product *= static_cast<double>(k);
  }
  // The product is zero only for n = 0, where the loop does not run; this gives 0! = 1.
  return product == 0 ? 1.0 : product;
}

// The case numbers are the positions in the table of GetOperatorCode, so both must change
// together. Both operands are already evaluated when this is called; no operator short-circuits.
double expression_parser::ApplyOperator(int code, double l, double r) const {
  const auto integer = [](double v) { return ExpressionInteger(v); };
  // Going through unsigned makes the left shift of a negative value and the masking of the count
  // well defined. Counts work modulo 32: 1 << 33 shifts by 33 & 31 = 1 and gives 2.
  const auto as_unsigned = [](double v) { return static_cast<std::uint32_t>(ExpressionInteger(v)); };
  switch (code) {
    case 0: return integer(l) & integer(r);
    case 1: return integer(l) | integer(r);
    case 2:
      // Shift within 32 bits: bits shifted out are lost, the sign may flip.
      return static_cast<std::int32_t>(as_unsigned(l) << (as_unsigned(r) & 31u));
    case 3: return integer(l) >> (as_unsigned(r) & 31u);  // arithmetic
    // Comparisons are exact, without tolerance, and yield 1 or 0, which can be used in further
    // arithmetic: (3 > 2) * 5 = 5.
    case 4: return l == r ? 1 : 0;
    case 5: return l == r ? 0 : 1;
    case 6: return l < r ? 1 : 0;
    case 7: return l > r ? 1 : 0;
    case 8: return l <= r ? 1 : 0;
    case 9: return l >= r ? 1 : 0;
    case 10: return l + r;
    case 11: return l - r;
    case 12: return l * r;
    case 13: return l / r;
    case 14: {
      // Truncating remainder. A zero divisor gives NaN, as "/" gives
      // inf or NaN without an error; -2147483648 % -1 is 0 (its quotient
      // would overflow, the remainder is exact).
      const std::int32_t a = integer(l);
      const std::int32_t b = integer(r);
      if (b == 0) return std::nan("");
      if (b == -1) return 0;
      // The result takes the sign of the dividend: -7 % 3 = -1.
      return a % b;
    }
    // The token "||" is bitwise exclusive or, not a logical or: 6 || 3 = 5.
    case 15: return integer(l) ^ integer(r);
    case 16: return std::pow(l, r);
    // The factorial has one operand; r is ignored, and ParseFactorial passes 0 for it.
    case 17: return ExpressionFactorial(l, -1);
    default: throw Error(TokenColumn(), 104, static_cast<long long>(code));
  }
}

// The order of the table is a contract: the parse levels pick their operators by code ranges, and
// ApplyOperator switches on the same codes. Any other token, including the empty one at the end of
// the text, gives -1, which lies below every range and so ends the loop in ParseInfix.
int expression_parser::GetOperatorCode(std::string_view token) {
  static constexpr std::string_view kOperators[] = {"&",  "|",  "<<", ">>", "=", "<>",
                                                    "<",  ">",  "<=", ">=", "+", "-",
                                                    "*",  "/",  "%",  "||", "^", "!"};
  for (int code = 0; code < 18; ++code) {
    if (token == kOperators[code]) return code;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Tokenizer

int expression_parser::TokenColumn() const {
  // The cursor stands just past the token, so stepping back by its length gives its first
  // character, counted from 1. In "ab + c" the token "c" leaves the cursor at 6, and 6 - 1 + 1 =
  // 6. At the end of the text the token is empty and the column is one past the last character.
  return static_cast<int>(cursor_) - static_cast<int>(token_.size()) + 1;
}

// Reads the next token into token_ and token_kind_ and leaves the cursor behind it. The end of the
// text is reported as an empty delimiter; no other token is empty, and the parser and Evaluate use
// that as the end mark.
void expression_parser::GetToken() {
  token_.clear();
  token_kind_ = kNone;
  const std::size_t size = text_.size();
  while (cursor_ < size && IsBlank(text_[cursor_])) ++cursor_;
  if (cursor_ >= size) {
    token_kind_ = kDelimiter;
    return;
  }
  const std::size_t start = cursor_;
  const char c = text_[cursor_];
  // These are always tokens of one character, so "((" or ")-" splits into two tokens, while runs
  // such as "<<" or "<>" below stay whole.
  if (c == '-' || c == '(' || c == ')') {
    ++cursor_;
    token_kind_ = kDelimiter;
  } else if (IsOperatorChar(c)) {
    while (cursor_ < size && IsOperatorChar(text_[cursor_])) ++cursor_;
    token_kind_ = kDelimiter;
  } else if (IsNumberChar(c)) {
    while (cursor_ < size && IsNumberChar(text_[cursor_])) ++cursor_;
    // An exponent belongs to the number, with its optional sign: 1.5e-3 is one token. The digits
    // are not required here, so "2e" is also taken as one token, of which strtod reads only the 2.
    if (cursor_ < size && Upper(text_[cursor_]) == 'E') {
      ++cursor_;
      if (cursor_ < size && (text_[cursor_] == '+' || text_[cursor_] == '-')) ++cursor_;
      while (cursor_ < size && IsDigit(text_[cursor_])) ++cursor_;
    }
    token_kind_ = kNumber;
  } else if (IsNameStart(c)) {
    while (cursor_ < size && IsNameChar(text_[cursor_])) ++cursor_;
    std::size_t ahead = cursor_;
    while (ahead < size && IsBlank(text_[ahead])) ++ahead;
    // A name is a function when the next character that is not blank is "(". Only the local index
    // looks ahead; the cursor stays behind the name, so the next token is that "(".
    token_kind_ = (ahead < size && text_[ahead] == '(') ? kFunction : kVariable;
  } else {
    token_kind_ = kUnknown;
    // The whole rest of the text becomes the token and the cursor goes to its end, which keeps the
    // two consistent for TokenColumn.
    cursor_ = size;
    token_.assign(text_, start, std::string::npos);
    throw Error(static_cast<int>(start) + 1, 1, token_);
  }
  token_.assign(text_, start, cursor_ - start);
}

// ---------------------------------------------------------------------------
// Parse levels

double expression_parser::ParseAssignment() {
  // Whether a leading name is an assignment target shows only at the token after it, so one token
  // is read ahead and undone if it is not "=". At top level x = 3 therefore assigns, while (x = 3)
  // compares.
  if (token_kind_ == kVariable) {
    const std::string name = token_;
    const std::size_t saved_cursor = cursor_;
    GetToken();
    if (token_ == "=") {
      GetToken();
      // The right side cannot assign again: x = y = 2 stores in x the result of comparing y with
      // 2, so 1 or 0. The variable is set only after this side has parsed without an error.
      const double value = ParseLogical();
      if (!variables_->Set(name, value)) throw Error(TokenColumn(), 300);
      return value;
    }
    // Cursor, token and kind must be restored together; ParseLogical then starts at the name as if
    // nothing had been read.
    cursor_ = saved_cursor;
    token_ = name;
    token_kind_ = kVariable;
  }
  return ParseLogical();
}

// One left-associative infix level: operands from the next tighter level,
// joined by the operators whose codes lie in first..last.
double expression_parser::ParseInfix(int first, int last, double (expression_parser::*next)()) {
  // Every level expects the first token of its operand to be read already and leaves the first
  // token after it in token_. Results accumulate from the left: 8 - 3 - 2 becomes 5, then 3.
  double value = (this->*next)();
  for (int code = GetOperatorCode(token_); code >= first && code <= last;
       code = GetOperatorCode(token_)) {
    GetToken();
    value = ApplyOperator(code, value, (this->*next)());
  }
  return value;
}

// The four operators share one level, so "&" does not bind tighter than "|": 1 | 2 & 4 is (1 | 2)
// & 4 = 0.
double expression_parser::ParseLogical() {
  return ParseInfix(0, 3, &expression_parser::ParseComparison);
}
double expression_parser::ParseComparison() {
  return ParseInfix(4, 9, &expression_parser::ParseAdditive);
}
double expression_parser::ParseAdditive() {
  return ParseInfix(10, 11, &expression_parser::ParseMultiplicative);
}
// Includes "||" at the level of the product: 2 * 3 || 1 is 6 || 1 = 7.
double expression_parser::ParseMultiplicative() {
  return ParseInfix(12, 15, &expression_parser::ParsePower);
}
double expression_parser::ParsePower() {
  return ParseInfix(16, 16, &expression_parser::ParseFactorial);
}

double expression_parser::ParseFactorial() {
  double value = ParseUnaryMinus();
  // Repeated factorials apply in turn: "3! !" gives 6 and then 720. The blank matters, since "!!"
  // would be read as one token.
  while (token_ == "!") {
    GetToken();
    value = ApplyOperator(17, value, 0);
  }
  return value;
}

double expression_parser::ParseUnaryMinus() {
  if (token_kind_ == kDelimiter && token_ == "-") {
    GetToken();
    // Only a function call or a primary may follow the minus, so "- -2" ends in "Value expected",
    // while -(-2) gives 2.
    const double value = token_kind_ == kFunction ? ParseFunctionCall() : ParsePrimary();
    return -value;
  }
  return ParseFunctionCall();
}

double expression_parser::ParseFunctionCall() {
  if (token_kind_ == kFunction) {
    const std::string name = token_;
    GetToken();  // the "("
    // The tokenizer marks a name as a function only if "(" follows, so ParsePrimary takes its
    // parenthesis branch here, reads one argument and consumes the ")".
    const double argument = ParsePrimary();
    return EvalFunction(name, argument);
  }
  return ParsePrimary();
}

double expression_parser::ParsePrimary() {
  if (token_kind_ == kDelimiter && token_ == "(") {
    GetToken();
    const double value = ParseLogical();
    // An error here points at the token found where ")" was expected.
    if (!(token_kind_ == kDelimiter && token_ == ")")) throw Error(TokenColumn(), 3);
    GetToken();
    return value;
  }
  if (token_kind_ == kNumber) {
    // strtod takes the longest valid beginning: 1.2.3 is 1.2, "." is 0.
    const double value = std::strtod(token_.c_str(), nullptr);
    GetToken();
    return value;
  }
  if (token_kind_ == kVariable) {
    // Evaluated before the next token is read, so that an unknown name is reported at its own
    // column.
    const double value = EvalVariable(token_);
    GetToken();
    return value;
  }
  // An empty token means the text ended where a value was needed, as in "2+"; anything else is a
  // token that cannot start a value.
  throw Error(TokenColumn(), token_.empty() ? 6 : 7);
}

double expression_parser::EvalVariable(const std::string& name) const {
  // The constants win over variables of the same name.
  if (SameName(name, "EULER")) return kEuler;
  if (SameName(name, "PI")) return kPi;
  double value = 0;
  if (!variables_->Get(name, value)) throw Error(TokenColumn(), 103, name);
  return value;
}

// Names match in any case. Arguments outside a function's domain raise no error but follow the C
// library: SQRT of -1 is NaN. Angles are in radians, and LOG is the natural logarithm.
double expression_parser::EvalFunction(const std::string& name, double x) const {
  if (SameName(name, "ABS")) return std::fabs(x);
  if (SameName(name, "EXP")) return std::exp(x);
  if (SameName(name, "SIGN")) return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0);
  if (SameName(name, "SQRT")) return std::sqrt(x);
  if (SameName(name, "LOG")) return std::log(x);
  if (SameName(name, "LOG10")) return std::log10(x);
  if (SameName(name, "SIN")) return std::sin(x);
  if (SameName(name, "COS")) return std::cos(x);
  if (SameName(name, "TAN")) return std::tan(x);
  if (SameName(name, "ASIN")) return std::asin(x);
  if (SameName(name, "ACOS")) return std::acos(x);
  if (SameName(name, "ATAN")) return std::atan(x);
  if (SameName(name, "FACTORIAL")) return ExpressionFactorial(x, TokenColumn());
  throw Error(TokenColumn(), 102, name);
}

// ---------------------------------------------------------------------------

expression_parser::expression_parser() : variables_(&own_variables_) {}

// The list is borrowed and must outlive the parser. Assignments and "Ans" are written into it, so
// they are visible to its owner.
expression_parser::expression_parser(parser_variable_list& variables) : variables_(&variables) {}

// Runs only the tokenizer, without evaluating, and collects the number tokens that strtod does not
// read to their end: "1.2.3 + 4" yields "1.2.3".
std::vector<std::string> expression_parser::PartlyReadNumbers(std::string_view expression) {
  expression_parser scan;
  scan.text_.assign(expression);
  std::vector<std::string> found;
  try {
    for (scan.GetToken(); !scan.token_.empty(); scan.GetToken()) {
      if (scan.token_kind_ != kNumber) continue;
      char* end = nullptr;
      std::strtod(scan.token_.c_str(), &end);
      if (*end != '\0') found.push_back(scan.token_);
    }
  } catch (const Error&) {
  }
  // A character the tokenizer rejects ends the scan early; the numbers found before it are still
  // returned.
  return found;
}

// Reports every parse error in the returned text instead of letting it escape. The reference is to
// a member that the next call overwrites, so callers must copy a text they want to keep.
const std::string& expression_parser::Evaluate(std::string_view expression) {
  try {
    if (expression.size() > kMaxExpressionLength) {
      // Raised before any token is read: the column is the first character
      // beyond the limit.
      throw Error(static_cast<int>(kMaxExpressionLength) + 1, 200);
    }
    text_.assign(expression);
    cursor_ = 0;
    answer_ = 0;
    GetToken();
    // Catches empty and blank-only text before parsing, which would otherwise report an unexpected
    // end.
    if (token_kind_ == kDelimiter && token_.empty()) throw Error(TokenColumn(), 4);
    answer_ = ParseAssignment();
    // The parse must have used up the whole text. "2 )" leaves a delimiter and gives "Unknown
    // operator )", while "2 3" gives "Unexpected part: 3".
    if (!(token_kind_ == kDelimiter && token_.empty())) {
      throw Error(TokenColumn(), token_kind_ == kDelimiter ? 101 : 5, token_);
    }
    // Reached only when the whole expression was accepted, so later expressions can use the result
    // as Ans.
    variables_->Set("Ans", answer_);
    char buffer[64];
    // The text shows six significant digits; answer_ and the variable keep the full double.
    std::snprintf(buffer, sizeof buffer, "Ans = %g", answer_);
    result_text_.assign(buffer);
  } catch (const Error& error) {
    result_text_.assign("Error: ");
    result_text_.append(error.message);
    result_text_.append(" (col ");
    result_text_.append(std::to_string(error.column));
    result_text_.append(")");
  }
  return result_text_;
}

}  // namespace tavro
