/*
 * Checks the expression language through its public entry point, and the lexer and symbol table
 * directly. Tables of texts with expected codes and values pin down the grouping, wrapping and
 * error rules that existing conditions rely on. The function tests use a counting function and
 * register functions without a channel, so they need no board.
 */
#include "libqvsrv/util/expr.h"

#include <climits>
#include <string>

#include <gtest/gtest.h>

namespace {

using qvsrv::EvaluateIntegerExpression;
using namespace qvsrv::Expr;

struct Case {
  // The expected value matters only for kOk; the first test expects 0 after any failure.
  const char16_t* text;
  int code;
  std::int32_t value;
};

int Evaluate(const char16_t* text, std::int32_t* value, SymbolTable* symbols = nullptr,
             const FunctionDef* functions = nullptr) {
  return EvaluateIntegerExpression(text, value, symbols, functions, nullptr);
}

TEST(Expr, TokensAndGrammar) {
  // Several results follow from a prefix operator taking all that follows: "!0 && 0" is !(0 && 0)
  // = 1, and "-1 > 0" is -(1 > 0) = -1. Right grouping makes "2 * 3 % 4" equal to 2 * (3 % 4) = 6,
  // and "1 << 2 << 3" equal to 1 << 16.
  const Case cases[] = {
      {u"", kEmpty, 0},
      {u"   ", kEmpty, 0},
      {u"1 2", kSyntax, 0},
      {u"$ 5", kNoSymbol, 0},
      {u"010", kOk, 8},
      {u"0x1F", kOk, 31},
      {u"0b101", kOk, 5},
      {u"09", kSyntax, 0},
      {u"12a", kSyntax, 0},
      {u"0x", kOk, 0},
      {u"0", kOk, 0},
      {u"\"text\"", kNotInteger, 0},
      {u"7 / 0", kDivideByZero, 0},
      {u"7 % 0", kDivideByZero, 0},
      {u"10 - 4 - 3", kOk, 9},
      {u"2 * 3 % 4", kOk, 6},
      {u"1 << 2 << 3", kOk, 1 << 16},
      {u"-2 + 3", kOk, -5},
      {u"!0 && 0", kOk, 1},
      {u"2 * -3 + 1", kOk, -8},
      {u"(1 + 2) * 3", kOk, 9},
      {u"(1 + 2", kSyntax, 0},
      {u"1 +", kSyntax, 0},
      {u"#", kSyntax, 0},
      {u"3 == 3 && 2 != 3", kOk, 1},
      {u"1 < 2", kOk, 1},
      {u"2 <= 1", kOk, 0},
      {u"-1 > 0", kOk, -1},
      {u"5 >= 5", kOk, 1},
      {u"6 & 3", kOk, 2},
      {u"6 | 3", kOk, 7},
      {u"6 ^ 3", kOk, 5},
      {u"~0", kOk, -1},
      {u"+4", kOk, 4},
      {u"1 << 33", kOk, 2},
      {u"-8 >> 1", kOk, -4},
      {u"0 || 0", kOk, 0},
      {u"2147483647 + 1", kOk, INT_MIN},
      {u"-2147483648 / -1", kOk, INT_MIN},
      {u"-2147483648 % -1", kOk, 0},
      {u"4294967296", kOk, 0},
      {u"unknown(1)", kSyntax, 0},
      {u"\"a\" + 1", kNotInteger, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    // Starts at a nonzero number so that the check below proves a failure really sets the result
    // to 0.
    std::int32_t value = 12345;
    EXPECT_EQ(Evaluate(c.text, &value), c.code);
    EXPECT_EQ(value, c.code == kOk ? c.value : 0);
  }
}

TEST(Expr, LexerReadsOperatorsLongestFirst) {
  // Overlapping operators stand next to each other, so a wrong order in the operator table shows
  // up as a wrong code. The tail covers a string with extra closing quotes, an identifier and an
  // invalid character.
  Lexer lexer(u"!= ! && & || | == = << <= < >> >= > ( ) [ ] : , $ + - * / % ^ ~ \"s\"\"\" id_1 @");
  const std::int32_t expected[] = {
      kNotEqual,  kNot,        kAnd,         kBitAnd,       kOr,         kBitOr,        kEqual,
      kAssign,    kShiftLeft,  kLessEqual,   kLess,         kShiftRight, kGreaterEqual, kGreater,
      kOpenParen, kCloseParen, kOpenBracket, kCloseBracket, kColon,      kComma,        kDollar,
      kPlus,      kMinus,      kTimes,       kDivide,       kModulo,     kBitXor,       kBitNot};
  for (std::int32_t code : expected) {
    lexer.GetNext();
    // Stops the test at once, since after one wrong token the remaining comparisons would mean
    // nothing.
    ASSERT_EQ(lexer.Current().kind, Value::kOperator);
    EXPECT_EQ(lexer.Current().integer, code);
  }
  lexer.GetNext();
  EXPECT_EQ(lexer.Current().kind, Value::kString);
  EXPECT_EQ(lexer.Current().text, u"s");
  lexer.GetNext();
  EXPECT_EQ(lexer.Current().kind, Value::kIdentifier);
  EXPECT_EQ(lexer.Current().text, u"id_1");
  lexer.GetNext();
  EXPECT_EQ(lexer.Current().kind, Value::kNone);
  lexer.GetNext();
  EXPECT_EQ(lexer.Current().kind, Value::kEnd);
  Lexer null_text(nullptr);
  null_text.GetNext();
  EXPECT_EQ(null_text.Current().kind, Value::kEnd);
}

TEST(Expr, SymbolsIgnoreCaseAndNewestWins) {
  SymbolTable symbols;
  symbols.DefineIntegerSymbol(u"Rev", 1);
  symbols.DefineIntegerSymbol(u"Rev", 2);
  // A symbol is the way to get a negative left operand: written out, -7 >> 1 would be -(7 >> 1) =
  // -3, while $N >> 1 shifts -7 itself and gives -4.
  symbols.DefineIntegerSymbol(u"N", -7);
  symbols.DefineStringSymbol(u"Name", u"board");
  std::int32_t value = 0;
  EXPECT_EQ(Evaluate(u"$REV + 1", &value, &symbols), kOk);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(Evaluate(u"$N / 2", &value, &symbols), kOk);
  EXPECT_EQ(value, -3);
  EXPECT_EQ(Evaluate(u"$N % 2", &value, &symbols), kOk);
  EXPECT_EQ(value, -1);
  EXPECT_EQ(Evaluate(u"$N >> 1", &value, &symbols), kOk);
  EXPECT_EQ(value, -4);
  EXPECT_EQ(Evaluate(u"$Name", &value, &symbols), kNotInteger);
  EXPECT_EQ(Evaluate(u"$Missing", &value, &symbols), kNoSymbol);
  // Without a symbol table, any $name fails like an unknown one.
  EXPECT_EQ(Evaluate(u"$N", &value), kNoSymbol);
  symbols.Clear();
  EXPECT_EQ(symbols.Lookup(u"rev"), nullptr);
}

int g_calls = 0;
// Shows what a table function has to do: check and consume "(", parse its argument with the shared
// parser, then consume ")" so that the caller finds the next token current.
int Count(Lexer& lexer, Parser& parser, Value& result, void*, void*) {
  ++g_calls;
  if (!lexer.Current().IsOperator(kOpenParen)) return kSyntax;
  lexer.GetNext();
  Value argument;
  if (int code = parser.Parse(argument); code != kOk) return code;
  if (!lexer.Current().IsOperator(kCloseParen)) return kSyntax;
  lexer.GetNext();
  result = argument;
  return kOk;
}

TEST(Expr, BothSidesOfLogicalOperatorsRun) {
  const FunctionDef functions[] = {{u"f", Count, nullptr}, {nullptr, nullptr, nullptr}};
  std::int32_t value = 0;
  g_calls = 0;
  // The result is already settled by the left side in both texts, so the count of 2 proves that
  // the right side still runs. F and f reach the same entry.
  EXPECT_EQ(Evaluate(u"0 && F(1)", &value, nullptr, functions), kOk);
  EXPECT_EQ(Evaluate(u"1 || f(0)", &value, nullptr, functions), kOk);
  EXPECT_EQ(g_calls, 2);
  EXPECT_EQ(Evaluate(u"f()", &value, nullptr, functions), kSyntax);
  EXPECT_EQ(Evaluate(u"f(", &value, nullptr, functions), kEmpty);
}

TEST(Expr, RegisterFunctionsCheckArgumentsBeforeTheChannel) {
  // The user data is null, so a correct call ends in kNoChannel before any register is read, and
  // the other codes show that the arguments were judged first.
  const FunctionDef functions[] = {
      {u"GPI", Function_GPI, nullptr}, {u"MemID", Function_MemID, nullptr}, {nullptr, nullptr, nullptr}};
  const Case cases[] = {
      {u"GPI(64)", kOutOfRange, 0},      {u"GPI()", kSyntax, 0},
      {u"GPI(1)", kNoChannel, 0},        {u"GPI 1", kSyntax, 0},
      {u"MemID(256)", kOutOfRange, 0},   {u"MemID(3, 6 : 4)", kOutOfRange, 0},
      {u"MemID(3, 8)", kOutOfRange, 0},  {u"MemID(3, 4 : 6)", kNoChannel, 0},
      {u"MemID(\"x\")", kNotInteger, 0}, {u"MemID(3", kSyntax, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    std::int32_t value = 0;
    EXPECT_EQ(Evaluate(c.text, &value, nullptr, functions), c.code);
  }
}

TEST(Expr, DeepNestingIsRefusedNotFollowed) {
  // Far beyond kMaxNesting, so the parser must give up early instead of recursing once per
  // character.
  std::u16string open(100000, u'('), minus(100000, u'-');
  std::int32_t value = 0;
  EXPECT_EQ(Evaluate((open + u"1").c_str(), &value), kSyntax);
  EXPECT_EQ(Evaluate((minus + u"1").c_str(), &value), kSyntax);
  // 200 parentheses plus the level taken by Parse make 201, below the limit of 256.
  std::u16string nested = std::u16string(200, u'(') + u"1" + std::u16string(200, u')');
  EXPECT_EQ(Evaluate(nested.c_str(), &value), kOk);
  EXPECT_EQ(value, 1);
}

}  // namespace
