// libqvsrv's integer expression language on texts of any characters, with symbols and register
// functions that answer from the input instead of a processor: evaluation never reads past the text,
// never traps (division, shifts, overflow) and never runs out of stack however deep the nesting.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "libqvsrv/util/expr.h"

namespace {

using namespace qvsrv::Expr;

// A register function's stand-in: the same argument rules as the ready ones, the value from the index.
int FakeRegister(Lexer& lexer, Parser& parser, Value& result, void*, void*) {
  if (!lexer.Current().IsOperator(kOpenParen)) return kSyntax;
  lexer.GetNext();
  Value argument;
  if (int code = parser.Parse(argument); code != kOk) return code;
  if (!argument.IsInteger()) return kNotInteger;
  while (lexer.Current().IsOperator(kComma) || lexer.Current().IsOperator(kColon)) {
    lexer.GetNext();
    Value more;
    if (int code = parser.Parse(more); code != kOk) return code;
  }
  if (!lexer.Current().IsOperator(kCloseParen)) return kSyntax;
  lexer.GetNext();
  result.SetInteger(static_cast<std::int32_t>(static_cast<std::uint32_t>(argument.integer) * 2654435761u));
  return kOk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  // Two bytes a character, with a terminator.
  std::u16string text;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  SymbolTable symbols;
  symbols.DefineIntegerSymbol(u"Rev", 2);
  symbols.DefineIntegerSymbol(u"Min", INT32_MIN);
  symbols.DefineStringSymbol(u"Name", u"board");
  const FunctionDef functions[] = {{u"GPI", FakeRegister, nullptr},
                                   {u"MemID", FakeRegister, nullptr},
                                   {u"CPLD", Function_CPLD, nullptr},  // no channel: 6 after its arguments
                                   {nullptr, nullptr, nullptr}};
  std::int32_t value = 0;
  const int code = qvsrv::EvaluateIntegerExpression(text.c_str(), &value, &symbols, functions, nullptr);
  if (code < 0 || code > 7) std::abort();
  if (code != 0 && value != 0) std::abort();
  return 0;
}
