// A small expression language that evaluates wide-text conditions to a 32-bit signed integer: literals
// (decimal, 0x hexadecimal, 0b binary, leading-0 octal; "strings"), $symbols, arithmetic, bitwise,
// comparison and logical operators, and caller-supplied functions, among them four that read the
// management processor's board registers. Evaluation happens while parsing; there is no syntax tree.
//
// Precedence from lowest: || && | ^ & (== !=) (< <= > >=) (<< >>) (+ -) (* / %) then prefix + - ~ !.
// Every binary operator groups to the right (10 - 4 - 3 is 9), both sides of && and || are always
// evaluated, and a prefix operator takes the whole rest of the expression as its operand (-2 + 3 is -5):
// conditions written for this language rely on these rules. Arithmetic wraps in 32 bits; the most
// negative integer divided by -1 gives itself and its remainder 0. Nesting (parentheses, prefix operators,
// chains of one operator, function arguments) is limited to kMaxNesting levels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/types.h"

namespace qvsrv {

namespace Expr {

// Result codes.
enum : int {
  kOk = 0,
  kEmpty = 1,
  kSyntax = 2,
  kNotInteger = 3,
  kOutOfRange = 4,
  kNoSymbol = 5,
  kNoChannel = 6,
  kDivideByZero = 7,
};

constexpr int kMaxNesting = 256;

// Operator codes of operator tokens.
enum Op : std::int32_t {
  kOpenParen = 1,
  kCloseParen,
  kOpenBracket,
  kCloseBracket,
  kColon,
  kComma,
  kDollar,
  kAssign,
  kPlus,
  kMinus,
  kTimes,
  kDivide,
  kModulo,
  kBitAnd,
  kBitOr,
  kBitXor,
  kBitNot,
  kAnd,
  kOr,
  kNot,
  kShiftLeft,
  kShiftRight,
  kEqual,
  kNotEqual,
  kLess,
  kLessEqual,
  kGreater,
  kGreaterEqual,
};

class Value {
 public:
  enum Kind : DWORD {
    kNone = 0,
    kEnd = 1,
    kOperator = 2,
    kInteger = 3,
    kString = 4,
    kIdentifier = 5,
    kWide = 6
  };

  Value() = default;
  Value(const Value& other) { CopyFrom(other); }
  Value& operator=(const Value& other) {
    if (this != &other) CopyFrom(other);
    return *this;
  }
  ~Value() { Clear(); }

  void Clear();
  void Print() const {}

  void SetInteger(std::int32_t v) {
    Clear();
    kind = kInteger;
    integer = v;
  }
  void SetString(std::u16string v) {
    Clear();
    kind = kString;
    text = std::move(v);
  }
  bool IsInteger() const { return kind == kInteger; }
  bool IsOperator(std::int32_t code) const { return kind == kOperator && integer == code; }

  DWORD kind = kNone;
  std::int32_t integer = 0;  // the integer, or the operator code
  std::u16string text;       // a string's or an identifier's own copy
  std::uint64_t wide = 0;

 private:
  void CopyFrom(const Value& other) {
    kind = other.kind;
    integer = other.integer;
    text = other.text;
    wide = other.wide;
  }
};

class Lexer {
 public:
  explicit Lexer(const WCHAR* text) : text_(text) {}
  // Reads the next token into the current one.
  void GetNext();
  const Value& Current() const { return token_; }
  void Clear() { token_.Clear(); }

 private:
  const WCHAR* text_;
  std::size_t position_ = 0;
  Value token_;
};

class Parser;
class SymbolTable;

// A function of the function table: called with the name consumed and the current token after it.
using Function = int (*)(Lexer& lexer, Parser& parser, Value& result, void* user_data, void* context);

struct FunctionDef {
  const WCHAR* name;
  Function function;
  void* userData;
};

class Symbol {
 public:
  std::u16string name;
  Value value;
  std::unique_ptr<Symbol> next;
};

class SymbolTable {
 public:
  SymbolTable() = default;
  ~SymbolTable() { Clear(); }
  SymbolTable(const SymbolTable&) = delete;
  SymbolTable& operator=(const SymbolTable&) = delete;

  Symbol* Add(const WCHAR* name);
  // The newest symbol of that name, ignoring case; null when none.
  Symbol* Lookup(const WCHAR* name) const;
  Symbol* DefineIntegerSymbol(const WCHAR* name, std::int32_t value);
  Symbol* DefineStringSymbol(const WCHAR* name, const WCHAR* value);
  void Clear();

 private:
  std::unique_ptr<Symbol> head_;
};

class Parser {
 public:
  Parser(Lexer& lexer, SymbolTable* symbols, const FunctionDef* functions, void* context)
      : lexer_(lexer), symbols_(symbols), functions_(functions), context_(context) {}
  // Clears the value; 1 when the current token is the end; else parses one expression, leaving the first
  // token after it current.
  int Parse(Value& value);

 private:
  int Level(int level, Value& value);
  int Prefix(Value& value);
  int Primary(Value& value);

  Lexer& lexer_;
  SymbolTable* symbols_;
  const FunctionDef* functions_;
  void* context_;
  int nesting_ = 0;
};

// Ready functions that read the processor's registers; their user data is the MPC::Channel to use.
//   GPI(bit)                     the GPI bit (0..63)
//   MemID(reg [, low [: high]])  bits low..high (0..7) of MEMID register reg (0..255); CPLD, XPLD alike
int Function_GPI(Lexer& lexer, Parser& parser, Value& result, void* user_data, void* context);
int Function_MemID(Lexer& lexer, Parser& parser, Value& result, void* user_data, void* context);
int Function_CPLD(Lexer& lexer, Parser& parser, Value& result, void* user_data, void* context);
int Function_XPLD(Lexer& lexer, Parser& parser, Value& result, void* user_data, void* context);

}  // namespace Expr

// Sets *result to 0, evaluates the text and returns a result code; on 0 *result holds the value.
int EvaluateIntegerExpression(const WCHAR* text, std::int32_t* result, Expr::SymbolTable* symbols,
                              const Expr::FunctionDef* functions, void* context);

}  // namespace qvsrv
