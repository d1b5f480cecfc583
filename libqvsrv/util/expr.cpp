/*
 * Evaluates a text expression to a 32-bit integer in one pass, computing values while it parses.
 * The lexer holds a single current token, and the parser decides by that token alone, descending
 * from the loosest binary level to prefix operators and then to operands. Parsing code is entered
 * with its first token current and, on success, leaves the first token it doesn't use current.
 * Functions from the caller's table work on the same lexer and parser, so they share the text
 * position and the nesting count. The entry point at the end also rejects leftover tokens and
 * results that aren't integers.
 */
#include "libqvsrv/util/expr.h"

#include <climits>

#include "libqvsrv/util/text.h"
#include "libqvsrv/xmc/xmc_control.h"
#include "platform/crt/crt.h"

namespace qvsrv {
namespace Expr {
namespace {

bool IsLetter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}
// Accepts hexadecimal digits whatever the base of the literal; the lexer compares the result with
// the base itself. -1 ends a literal.
int DigitValue(char16_t c) {
  if (IsDigit(c)) return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Operators, longest first where one begins another.
struct OpText {
  const char16_t* text;
  std::int32_t code;
};
// The lexer takes the first entry that matches, so "<=" must stay before "<", or it would be read
// as kLess followed by kAssign. Brackets, comma, colon and "=" are tokens too, but no binary level
// accepts them, so an expression stops in front of them.
const OpText kOperators[] = {
    {u"!=", kNotEqual},  {u"&&", kAnd},       {u"||", kOr},         {u"==", kEqual},
    {u"<<", kShiftLeft}, {u"<=", kLessEqual}, {u">>", kShiftRight}, {u">=", kGreaterEqual},
    {u"(", kOpenParen},  {u")", kCloseParen}, {u"[", kOpenBracket}, {u"]", kCloseBracket},
    {u":", kColon},      {u",", kComma},      {u"$", kDollar},      {u"=", kAssign},
    {u"+", kPlus},       {u"-", kMinus},      {u"*", kTimes},       {u"/", kDivide},
    {u"%", kModulo},     {u"&", kBitAnd},     {u"|", kBitOr},       {u"^", kBitXor},
    {u"~", kBitNot},     {u"!", kNot},        {u"<", kLess},        {u">", kGreater},
};

// The operators of each binary level, 1 (lowest) to 10.
bool OfLevel(int level, std::int32_t code) {
  switch (level) {
    case 1:
      return code == kOr;
    case 2:
      return code == kAnd;
    case 3:
      return code == kBitOr;
    case 4:
      return code == kBitXor;
    case 5:
      return code == kBitAnd;
    case 6:
      return code == kEqual || code == kNotEqual;
    case 7:
      return code == kLess || code == kLessEqual || code == kGreater || code == kGreaterEqual;
    case 8:
      return code == kShiftLeft || code == kShiftRight;
    case 9:
      return code == kPlus || code == kMinus;
    case 10:
      return code == kTimes || code == kDivide || code == kModulo;
    default:
      return false;
  }
}

// Sums, differences and products are computed unsigned, where overflow wraps instead of being
// undefined, and come back through here: 2147483647 + 1 is 0x80000000, which becomes INT_MIN.
std::int32_t Wrap(std::uint32_t v) {
  return static_cast<std::int32_t>(v);
}

// a op b for integers; kOk or the failure.
int Apply(std::int32_t code, std::int32_t a, std::int32_t b, std::int32_t* out) {
  const auto ua = static_cast<std::uint32_t>(a);
  const auto ub = static_cast<std::uint32_t>(b);
  switch (code) {
    case kOr:
      *out = (a != 0 || b != 0) ? 1 : 0;
      break;
    case kAnd:
      *out = (a != 0 && b != 0) ? 1 : 0;
      break;
    case kBitOr:
      *out = a | b;
      break;
    case kBitXor:
      *out = a ^ b;
      break;
    case kBitAnd:
      *out = a & b;
      break;
    case kEqual:
      *out = a == b;
      break;
    case kNotEqual:
      *out = a != b;
      break;
    case kLess:
      *out = a < b;
      break;
    case kLessEqual:
      *out = a <= b;
      break;
    case kGreater:
      *out = a > b;
      break;
    case kGreaterEqual:
      *out = a >= b;
      break;
    // Only the low five bits of the count are used, since shifting by 32 or more is undefined in
    // C++: 1 << 33 shifts by 1 and gives 2.
    case kShiftLeft:
      *out = Wrap(ua << (ub & 31));
      break;
    // Shifts the signed value, so the sign is kept: -7 >> 1 is -4.
    case kShiftRight:
      *out = a >> (ub & 31);
      break;
    case kPlus:
      *out = Wrap(ua + ub);
      break;
    case kMinus:
      *out = Wrap(ua - ub);
      break;
    case kTimes:
      *out = Wrap(ua * ub);
      break;
    // Zero is refused before dividing. INT_MIN / -1 is answered by hand because the true quotient,
    // 2147483648, doesn't fit and the division would be undefined.
    case kDivide:
      if (b == 0) return kDivideByZero;
      *out = (a == INT_MIN && b == -1) ? INT_MIN : a / b;
      break;
    // Any remainder by -1 is 0, and saying so directly avoids the undefined INT_MIN % -1.
    case kModulo:
      if (b == 0) return kDivideByZero;
      *out = b == -1 ? 0 : a % b;
      break;
    default:
      return kSyntax;
  }
  return kOk;
}

// One level of nesting for the length of a scope; false past the limit.
class Nest {
 public:
  // Counts the level before the caller tests TooDeep, so level 256 passes and level 257 is
  // refused. The destructor takes the level off again on every way out, including the early
  // returns with a failure code.
  explicit Nest(int& depth) : depth_(depth) { ++depth_; }
  ~Nest() { --depth_; }
  Nest(const Nest&) = delete;
  Nest& operator=(const Nest&) = delete;
  bool TooDeep() const { return depth_ > kMaxNesting; }

 private:
  int& depth_;
};

}  // namespace

void Value::Clear() {
  kind = kNone;
  integer = 0;
  wide = 0;
  text.clear();
  text.shrink_to_fit();
}

// Clearing the token first means that a branch which sets no kind leaves kNone, the mark of an
// invalid token. position_ ends on the first character not yet read.
void Lexer::GetNext() {
  token_.Clear();
  if (text_ == nullptr) {
    token_.kind = Value::kEnd;
    return;
  }
  while (text_[position_] != 0 && crt::iswspace(text_[position_]))
    ++position_;
  const WCHAR* p = text_ + position_;
  // The position stays on the terminator, so further calls keep giving kEnd.
  if (*p == 0) {
    token_.kind = Value::kEnd;
    return;
  }
  for (const OpText& op : kOperators) {
    std::size_t n = 0;
    // The terminator of the text never equals an operator character, so the comparison can't run
    // past the end.
    while (op.text[n] != 0 && p[n] == op.text[n])
      ++n;
    if (op.text[n] != 0) continue;
    position_ += n;
    token_.kind = Value::kOperator;
    token_.integer = op.code;
    return;
  }
  if (IsDigit(*p)) {
    int base = 10;
    std::size_t i = 0;
    // A lone "0" takes the octal branch with i still 0, so its own digit is read and gives 0.
    // After "0x" or "0b" the digits may be absent, which also gives 0.
    if (p[0] == u'0') {
      if (p[1] == u'b' || p[1] == u'B') {
        base = 2;
        i = 2;
      } else if (p[1] == u'x' || p[1] == u'X') {
        base = 16;
        i = 2;
      } else {
        base = 8;
      }
    }
    std::uint32_t value = 0;
    bool valid = true;
    // Takes every hexadecimal digit even in a lower base, so that "12a" or "09" becomes one
    // invalid token rather than a number and a remainder. The value wraps at 32 bits: 4294967296
    // is read as 0.
    for (int digit; (digit = DigitValue(p[i])) >= 0; ++i) {
      if (digit >= base) valid = false;
      value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
    }
    position_ += i;
    if (valid) {
      token_.kind = Value::kInteger;
      token_.integer = Wrap(value);
    }
    return;
  }
  if (*p == u'"') {
    std::size_t i = 1;
    // The end of the text closes a string as well as a quote does, and there are no escapes.
    while (p[i] != 0 && p[i] != u'"')
      ++i;
    token_.kind = Value::kString;
    token_.text.assign(p + 1, i - 1);
    // Skips the closing quote and any quotes directly behind it, so "s""" is the one string s.
    while (p[i] == u'"')
      ++i;
    position_ += i;
    return;
  }
  if (IsLetter(*p) || *p == u'_') {
    std::size_t i = 1;
    while (IsLetter(p[i]) || IsDigit(p[i]) || p[i] == u'_')
      ++i;
    token_.kind = Value::kIdentifier;
    token_.text.assign(p, i);
    position_ += i;
    return;
  }
  // Stepping over the unknown character lets the next call make progress.
  ++position_;  // an invalid token (kind 0)
}

// Puts the symbol at the front without looking for an older one of that name. The table owns it,
// and the returned pointer holds until Clear. Its value is kNone until the caller sets it.
Symbol* SymbolTable::Add(const WCHAR* name) {
  auto symbol = std::make_unique<Symbol>();
  symbol->name = name == nullptr ? std::u16string() : std::u16string(name);
  symbol->next = std::move(head_);
  head_ = std::move(symbol);
  return head_.get();
}

// Searches from the front, where Add inserts, so a later definition hides an earlier one without
// removing it. A null name is treated as empty, just as Add stores it.
Symbol* SymbolTable::Lookup(const WCHAR* name) const {
  const std::u16string_view wanted = name == nullptr ? std::u16string_view() : std::u16string_view(name);
  for (Symbol* s = head_.get(); s != nullptr; s = s->next.get())
    if (EqualsIgnoringCase(s->name, wanted)) return s;
  return nullptr;
}

Symbol* SymbolTable::DefineIntegerSymbol(const WCHAR* name, std::int32_t value) {
  Symbol* symbol = Add(name);
  symbol->value.SetInteger(value);
  return symbol;
}

Symbol* SymbolTable::DefineStringSymbol(const WCHAR* name, const WCHAR* value) {
  Symbol* symbol = Add(name);
  symbol->value.SetString(value == nullptr ? std::u16string() : std::u16string(value));
  return symbol;
}

void SymbolTable::Clear() {
  // One at a time: a long list never recurses.
  while (head_) {
    // The rest of the list is detached before the head is replaced, so the node destroyed by the
    // assignment has no successor left to destroy.
    std::unique_ptr<Symbol> next = std::move(head_->next);
    head_ = std::move(next);
  }
}

int Parser::Parse(Value& value) {
  value.Clear();
  // Only an end right at the start counts as empty. A function whose argument is missing therefore
  // gives kEmpty for "f(" but kSyntax for "f()", where a token is present but is no operand.
  if (lexer_.Current().kind == Value::kEnd) return kEmpty;
  Nest nest(nesting_);
  if (nest.TooDeep()) return kSyntax;
  return Level(1, value);
}

// Reads an operand of the next tighter level, then at most one operator of its own level. The
// right side is read at the same level, which groups to the right: in 10 - 4 - 3 the right side is
// 4 - 3 = 1, so the result is 9.
int Parser::Level(int level, Value& value) {
  if (level > 10) return Prefix(value);
  if (int code = Level(level + 1, value); code != kOk) return code;
  // An operator of another level stays current for the callers, which test it against their own
  // looser levels.
  if (lexer_.Current().kind != Value::kOperator || !OfLevel(level, lexer_.Current().integer)) return kOk;
  // The code is copied because GetNext overwrites the token that Current refers to.
  const std::int32_t op = lexer_.Current().integer;
  lexer_.GetNext();
  Nest nest(nesting_);
  if (nest.TooDeep()) return kSyntax;
  Value right;
  if (int code = Level(level, right); code != kOk) return code;
  // Tested after the right side has been parsed, so a failure there is reported ahead of a left
  // side of the wrong type. A string without an operator passes through unchanged.
  if (!value.IsInteger() || !right.IsInteger()) return kNotInteger;
  std::int32_t result = 0;
  if (int code = Apply(op, value.integer, right.integer, &result); code != kOk) return code;
  value.SetInteger(result);
  return kOk;
}

int Parser::Prefix(Value& value) {
  const Value& token = lexer_.Current();
  if (token.kind == Value::kOperator && (token.integer == kPlus || token.integer == kMinus ||
                                         token.integer == kBitNot || token.integer == kNot)) {
    const std::int32_t op = token.integer;
    lexer_.GetNext();
    Nest nest(nesting_);
    if (nest.TooDeep()) return kSyntax;
    // Starting again at the lowest level makes the operand everything that follows: 2 * -3 + 1 is
    // 2 * -(3 + 1) = -8.
    if (int code = Level(1, value); code != kOk) return code;
    if (!value.IsInteger()) return kNotInteger;
    const auto v = static_cast<std::uint32_t>(value.integer);
    switch (op) {
      case kMinus:
        value.SetInteger(Wrap(0u - v));
        break;
      case kBitNot:
        value.SetInteger(Wrap(~v));
        break;
      case kNot:
        value.SetInteger(v == 0 ? 1 : 0);
        break;
      // Only unary plus gets here; it keeps the value but has already required an integer.
      default:
        break;
    }
    return kOk;
  }
  return Primary(value);
}

int Parser::Primary(Value& value) {
  const Value& token = lexer_.Current();
  switch (token.kind) {
    case Value::kInteger:
    case Value::kString:
      // Must be copied before GetNext, as token refers to the lexer's own current token.
      value = token;
      lexer_.GetNext();
      return kOk;
    case Value::kIdentifier: {
      if (functions_ == nullptr) return kSyntax;
      // The table ends at an entry with a null name, and the first match, ignoring case, wins. The
      // comparison uses token.text, so the name is consumed only after the search.
      const FunctionDef* entry = functions_;
      while (entry->name != nullptr && !EqualsIgnoringCase(entry->name, token.text))
        ++entry;
      if (entry->name == nullptr || entry->function == nullptr) return kSyntax;
      lexer_.GetNext();
      Nest nest(nesting_);
      if (nest.TooDeep()) return kSyntax;
      // The function must consume its own parentheses and leave the token after them current.
      return entry->function(lexer_, *this, value, entry->userData, context_);
    }
    case Value::kOperator:
      if (token.integer == kDollar) {
        lexer_.GetNext();
        if (symbols_ == nullptr || lexer_.Current().kind != Value::kIdentifier) return kNoSymbol;
        const Symbol* symbol = symbols_->Lookup(lexer_.Current().text.c_str());
        if (symbol == nullptr) return kNoSymbol;
        value = symbol->value;
        lexer_.GetNext();
        return kOk;
      }
      if (token.integer == kOpenParen) {
        lexer_.GetNext();
        Nest nest(nesting_);
        if (nest.TooDeep()) return kSyntax;
        // Calls Level rather than Parse, so that text ending after "(" gives kSyntax and not
        // kEmpty.
        if (int code = Level(1, value); code != kOk) return code;
        if (!lexer_.Current().IsOperator(kCloseParen)) return kSyntax;
        lexer_.GetNext();
        return kOk;
      }
      return kSyntax;
    default:
      return kSyntax;
  }
}

namespace {

// "(" then an integer argument no larger than `maximum` (as unsigned).
int Argument(Parser& parser, std::int32_t maximum, std::int32_t* out) {
  // The caller has already consumed the opening parenthesis, comma or colon, and checks the token
  // that follows.
  Value value;
  if (int code = parser.Parse(value); code != kOk) return code;
  if (!value.IsInteger()) return kNotInteger;
  // The unsigned comparison also catches negative arguments: -1 becomes 4294967295, above any
  // limit used here.
  if (static_cast<std::uint32_t>(value.integer) > static_cast<std::uint32_t>(maximum)) return kOutOfRange;
  *out = value.integer;
  return kOk;
}

using RegisterRead = bool (*)(MPC::Channel*, int, unsigned char*);

// All arguments and the closing parenthesis are checked before the channel, so a wrong expression
// gives the same code with or without one. Without a bit range the whole byte, bits 0 to 7, is
// returned.
int RegisterField(Lexer& lexer, Parser& parser, Value& result, void* user_data, RegisterRead read) {
  if (!lexer.Current().IsOperator(kOpenParen)) return kSyntax;
  lexer.GetNext();
  std::int32_t reg = 0, low = 0, high = 7;
  if (int code = Argument(parser, 255, &reg); code != kOk) return code;
  if (lexer.Current().IsOperator(kComma)) {
    lexer.GetNext();
    if (int code = Argument(parser, 7, &low); code != kOk) return code;
    // A single bit number selects just that bit unless a colon gives an upper end.
    high = low;
    if (lexer.Current().IsOperator(kColon)) {
      lexer.GetNext();
      if (int code = Argument(parser, 7, &high); code != kOk) return code;
      if (high < low) return kOutOfRange;
    }
  }
  if (!lexer.Current().IsOperator(kCloseParen)) return kSyntax;
  lexer.GetNext();
  auto* channel = static_cast<MPC::Channel*>(user_data);
  if (channel == nullptr) return kNoChannel;
  unsigned char byte = 0;
  if (!read(channel, reg, &byte)) return kNoChannel;
  // Moves bit low down to bit 0 and masks the width. For bits 4 to 6 of 0xB0, the shift gives 0x0B
  // and the mask 7 leaves 3.
  result.SetInteger((byte >> low) & ((1 << (high - low + 1)) - 1));
  return kOk;
}

}  // namespace

int Function_GPI(Lexer& lexer, Parser& parser, Value& result, void* user_data, void*) {
  if (!lexer.Current().IsOperator(kOpenParen)) return kSyntax;
  lexer.GetNext();
  std::int32_t bit = 0;
  if (int code = Argument(parser, 63, &bit); code != kOk) return code;
  if (!lexer.Current().IsOperator(kCloseParen)) return kSyntax;
  lexer.GetNext();
  auto* channel = static_cast<MPC::Channel*>(user_data);
  if (channel == nullptr) return kNoChannel;
  unsigned char byte = 0;
  // Eight inputs share a byte: bit 13 is bit 5 of byte 1, and the limit of 63 keeps the byte index
  // within 0 to 7.
  if (!XMC::ReadGPI(channel, bit / 8, &byte)) return kNoChannel;
  result.SetInteger((byte >> (bit % 8)) & 1);
  return kOk;
}

int Function_MemID(Lexer& lexer, Parser& parser, Value& result, void* user_data, void*) {
  return RegisterField(lexer, parser, result, user_data, XMC::ReadMEMID);
}
int Function_CPLD(Lexer& lexer, Parser& parser, Value& result, void* user_data, void*) {
  return RegisterField(lexer, parser, result, user_data, XMC::ReadCPLD);
}
int Function_XPLD(Lexer& lexer, Parser& parser, Value& result, void* user_data, void*) {
  return RegisterField(lexer, parser, result, user_data, XMC::ReadXPLD);
}

}  // namespace Expr

int EvaluateIntegerExpression(const WCHAR* text, std::int32_t* result, Expr::SymbolTable* symbols,
                              const Expr::FunctionDef* functions, void* context) {
  using namespace Expr;
  // Set first, so that each failure below leaves 0. A null result is allowed and returns just the
  // code.
  if (result != nullptr) *result = 0;
  Lexer lexer(text);
  // The parser expects a current token, so the first one is read before Parse.
  lexer.GetNext();
  Parser parser(lexer, symbols, functions, context);
  Value value;
  int code = parser.Parse(value);
  // Parse stops at the first token it can't use, so "1 2" succeeds there and is refused here.
  if (code == kOk && lexer.Current().kind != Value::kEnd) code = kSyntax;
  if (code == kOk && !value.IsInteger()) code = kNotInteger;
  if (code == kOk && result != nullptr) *result = value.integer;
  value.Clear();
  lexer.Clear();
  return code;
}

}  // namespace qvsrv
