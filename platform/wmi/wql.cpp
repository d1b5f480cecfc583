/*
 * Turns query text into a Query tree, checks that tree against a class, and evaluates it on
 * instances. Parser pulls tokens one at a time from Lexer and builds nested Condition nodes by
 * recursive descent; CheckCondition and Evaluate later walk those nodes and share AsNumber, so a
 * literal reads the same way in both. ParseQuery has to run first, then CheckQuery where a class
 * is known, then Matches per instance. When a literal doesn't suit the stored value, Evaluate
 * still answers false for it. Nothing is kept between calls.
 */
#include "platform/wmi/wql.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "platform/base/text.h"

namespace winhost::wmi {
namespace {

// Parentheses and NOTs nest at most this deep, and a condition holds at most this many comparisons, so
// that hostile text can't exhaust the stack (trees are walked and freed recursively).
constexpr int kMaxDepth = 64;
// The parser reads AND and OR chains in loops, so they add no nesting depth, yet each join puts
// the previous result under a new node. A chain of 256 comparisons thus becomes a tree about 255
// nodes deep on its left side, and this limit is what bounds that recursion.
constexpr int kMaxComparisons = 256;

// The text is filled for kIdent, kText, kNumber and kOp and stays empty for punctuation and the
// end. For kText it holds the unescaped content without its quotes.
struct Token {
  enum Kind { kEnd, kIdent, kText, kNumber, kStar, kComma, kOpen, kClose, kOp } kind = kEnd;
  std::u16string text;  // identifier, text literal, number text or operator
};

bool IsIdentStart(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}
bool IsIdentChar(char16_t c) {
  return IsIdentStart(c) || (c >= u'0' && c <= u'9');
}
bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

class Lexer {
 public:
  explicit Lexer(std::u16string_view text) : text_(text) {}

  // Returns false only after setting reason. Reaching the end is a success that yields kEnd, and
  // further calls there yield kEnd again.
  bool Next(Token& token, std::string& reason) {
    while (pos_ < text_.size() &&
           (text_[pos_] == u' ' || text_[pos_] == u'\t' || text_[pos_] == u'\r' || text_[pos_] == u'\n')) {
      ++pos_;
    }
    // The reset to kEnd with empty text is the answer at the end of input, and the punctuation
    // cases below rely on it because they set just the kind.
    token = Token{};
    if (pos_ >= text_.size()) return true;
    char16_t c = text_[pos_];
    if (IsIdentStart(c)) {
      std::size_t start = pos_;
      while (pos_ < text_.size() && IsIdentChar(text_[pos_]))
        ++pos_;
      token = {Token::kIdent, std::u16string(text_.substr(start, pos_ - start))};
      return true;
    }
    // A sign belongs to a number only if a digit follows directly: -4.5 is one token, while a lone
    // minus ends up as an unexpected character.
    bool signed_number = (c == u'-' || c == u'+') && pos_ + 1 < text_.size() && IsDigit(text_[pos_ + 1]);
    if (IsDigit(c) || signed_number) {
      std::size_t start = pos_++;
      // Letters and dots are taken in without judging them, so 1x becomes one malformed number for
      // ParseNumber to refuse rather than 1 followed by a name. A sign is accepted just after e or
      // E, which keeps 1e-5 whole.
      while (pos_ < text_.size() && (IsIdentChar(text_[pos_]) || text_[pos_] == u'.' ||
                                     ((text_[pos_] == u'-' || text_[pos_] == u'+') &&
                                      (text_[pos_ - 1] == u'e' || text_[pos_ - 1] == u'E')))) {
        ++pos_;
      }
      token = {Token::kNumber, std::u16string(text_.substr(start, pos_ - start))};
      return true;
    }
    if (c == u'\'' || c == u'"') {
      char16_t quote = c;
      std::u16string value;
      for (++pos_; pos_ < text_.size() && text_[pos_] != quote; ++pos_) {
        // The backslash is skipped and the next character stored as it is, so an escaped quote
        // never reaches the loop's end test. A backslash that is the last character of the query
        // is stored itself, and the literal then counts as unterminated.
        if (text_[pos_] == u'\\' && pos_ + 1 < text_.size()) ++pos_;
        value.push_back(text_[pos_]);
      }
      if (pos_ >= text_.size()) {
        reason = "unterminated text literal";
        return false;
      }
      ++pos_;
      token = {Token::kText, std::move(value)};
      return true;
    }
    ++pos_;
    switch (c) {
      case u'*':
        token.kind = Token::kStar;
        return true;
      case u',':
        token.kind = Token::kComma;
        return true;
      case u'(':
        token.kind = Token::kOpen;
        return true;
      case u')':
        token.kind = Token::kClose;
        return true;
      case u'=':
        token = {Token::kOp, u"="};
        return true;
      case u'!':
        if (pos_ < text_.size() && text_[pos_] == u'=') {
          ++pos_;
          token = {Token::kOp, u"!="};
          return true;
        }
        break;
      case u'<':
      case u'>':
        token = {Token::kOp, std::u16string(1, c)};
        // Covers <=, >= and <>. The pair >< is left as two operators, which the parser then
        // refuses because a value has to follow the first.
        if (pos_ < text_.size() && (text_[pos_] == u'=' || (c == u'<' && text_[pos_] == u'>'))) {
          token.text.push_back(text_[pos_++]);
        }
        return true;
      default:
        break;
    }
    reason = "unexpected character '" + WideToUtf8(std::u16string(1, c)) + "'";
    return false;
  }

 private:
  std::u16string_view text_;
  std::size_t pos_ = 0;
};

bool IsKeyword(const Token& token, std::u16string_view keyword) {
  return token.kind == Token::kIdent && Fold(token.text) == Fold(keyword);
}

// Tries a 64-bit integer first and falls back to a real, so integers keep full precision: 5 and +5
// become kUnsigned, -5 becomes kSigned, 4.5 becomes kReal. The whole text has to be used up, and
// empty text fails both attempts.
bool ParseNumber(std::u16string_view text, Literal& literal) {
  std::string narrow;
  for (char16_t c : text) {
    if (c > 0x7F) return false;
    narrow.push_back(static_cast<char>(c));
  }
  const char* begin = narrow.data();
  const char* end = begin + narrow.size();
  bool negative = !narrow.empty() && narrow[0] == '-';
  const char* digits = (!narrow.empty() && (narrow[0] == '-' || narrow[0] == '+')) ? begin + 1 : begin;
  int base = 10;
  // std::from_chars doesn't accept a 0x prefix, so it is stepped over here. More than two
  // characters are required, so a bare 0x stays decimal and fails on its x.
  if (end - digits > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits += 2;
    base = 16;
  }
  std::uint64_t magnitude = 0;
  auto [stop, ec] = std::from_chars(digits, end, magnitude, base);
  if (ec == std::errc() && stop == end && digits != end) {
    if (!negative) {
      literal.kind = Literal::kUnsigned;
      literal.u = magnitude;
      return true;
    }
    // A negative value may have a magnitude one larger than INT64_MAX. That one case,
    // -9223372036854775808, is returned as INT64_MIN directly, because casting the magnitude and
    // negating it would overflow.
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return false;
    literal.kind = Literal::kSigned;
    literal.s = magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1
                    ? INT64_MIN
                    : -static_cast<std::int64_t>(magnitude);
    return true;
  }
  // Decimal text gets here when it has a fraction or exponent, or when it exceeds 64 bits:
  // 99999999999999999999 becomes the real 1e20. Hexadecimal text has no such fallback.
  if (base != 10) return false;
  double real = 0;
  // std::from_chars takes a leading minus but not a plus, so the plus is skipped. It also reads
  // words such as inf and nan, which quoted text can contain; the isfinite test turns those away.
  auto [real_stop, real_ec] = std::from_chars(begin + (narrow[0] == '+' ? 1 : 0), end, real);
  if (real_ec != std::errc() || real_stop != end || !std::isfinite(real)) return false;
  literal.kind = Literal::kReal;
  literal.r = real;
  return true;
}

class Parser {
 public:
  Parser(std::u16string_view text, std::string& reason) : lexer_(text), reason_(reason) {}

  bool Parse(Query& query) {
    if (!Advance()) return false;
    if (!IsKeyword(token_, u"SELECT")) return Error("a query begins with SELECT");
    if (!Advance()) return false;
    if (token_.kind == Token::kStar) {
      query.all_properties = true;
      if (!Advance()) return false;
    } else {
      for (;;) {
        // Refusing FROM as a name makes SELECT FROM A fail here instead of selecting a property
        // called FROM. The same test catches a comma left dangling before FROM.
        if (token_.kind != Token::kIdent || IsKeyword(token_, u"FROM"))
          return Error("expected a property name");
        query.properties.push_back(token_.text);
        if (!Advance()) return false;
        if (token_.kind != Token::kComma) break;
        if (!Advance()) return false;
      }
    }
    if (!IsKeyword(token_, u"FROM")) return Error("expected FROM");
    if (!Advance()) return false;
    if (token_.kind != Token::kIdent) return Error("expected a class name");
    query.class_name = token_.text;
    if (!Advance()) return false;
    if (IsKeyword(token_, u"WHERE")) {
      if (!Advance()) return false;
      query.where = Or(0);
      if (query.where == nullptr) return false;
    }
    // Without this test, leftover tokens such as a stray closing parenthesis or a word after the
    // last comparison would be silently ignored.
    if (token_.kind != Token::kEnd) return Error("unexpected text after the query");
    return true;
  }

 private:
  // token_ is the single token of lookahead. The condition methods are entered with it on their
  // first token and, on success, leave it just past their last one; a failed step here has already
  // filled reason_.
  bool Advance() { return lexer_.Next(token_, reason_); }
  bool Error(const std::string& reason) {
    if (reason_.empty()) reason_ = reason;
    return false;
  }
  std::unique_ptr<Condition> Fail(const std::string& reason) {
    Error(reason);
    return nullptr;
  }

  // OR binds loosest, then AND, then NOT, because Or is built from And and And from Unary. A OR B
  // AND C therefore becomes A OR (B AND C), and A OR B OR C groups from the left.
  std::unique_ptr<Condition> Or(int depth) {
    auto left = And(depth);
    while (left != nullptr && IsKeyword(token_, u"OR")) {
      if (!Advance()) return nullptr;
      auto right = And(depth);
      if (right == nullptr) return nullptr;
      left = Join(Condition::kOr, std::move(left), std::move(right));
    }
    return left;
  }

  std::unique_ptr<Condition> And(int depth) {
    auto left = Unary(depth);
    while (left != nullptr && IsKeyword(token_, u"AND")) {
      if (!Advance()) return nullptr;
      auto right = Unary(depth);
      if (right == nullptr) return nullptr;
      left = Join(Condition::kAnd, std::move(left), std::move(right));
    }
    return left;
  }

  // Gives AND and OR nodes exactly two children, which Evaluate relies on when it reads
  // children[0] and children[1].
  static std::unique_ptr<Condition> Join(Condition::Kind kind, std::unique_ptr<Condition> a,
                                         std::unique_ptr<Condition> b) {
    auto node = std::make_unique<Condition>();
    node->kind = kind;
    node->children.push_back(std::move(a));
    node->children.push_back(std::move(b));
    return node;
  }

  std::unique_ptr<Condition> Unary(int depth) {
    // Both NOT and an opening parenthesis descend with depth + 1. Sixty-four of them around a
    // comparison pass, since 64 isn't above the limit; the sixty-fifth fails here before going
    // further.
    if (depth > kMaxDepth) return Fail("the condition nests too deeply");
    if (IsKeyword(token_, u"NOT")) {
      if (!Advance()) return nullptr;
      auto inner = Unary(depth + 1);
      if (inner == nullptr) return nullptr;
      auto node = std::make_unique<Condition>();
      node->kind = Condition::kNot;
      node->children.push_back(std::move(inner));
      return node;
    }
    if (token_.kind == Token::kOpen) {
      if (!Advance()) return nullptr;
      auto inner = Or(depth + 1);
      if (inner == nullptr) return nullptr;
      if (token_.kind != Token::kClose) return Fail("expected ')'");
      if (!Advance()) return nullptr;
      // Parentheses leave no node of their own; the shape of the tree already records the
      // grouping.
      return inner;
    }
    return Comparison();
  }

  // Fills the literal from the current token and then moves past it. ParseNumber works on the
  // token's text, so this has to happen before Advance replaces it.
  bool ReadLiteral(Literal& literal) {
    if (token_.kind == Token::kText) {
      literal.kind = Literal::kText;
      literal.text = token_.text;
    } else if (token_.kind == Token::kNumber) {
      if (!ParseNumber(token_.text, literal)) return Error("bad number '" + WideToUtf8(token_.text) + "'");
    } else if (IsKeyword(token_, u"TRUE") || IsKeyword(token_, u"FALSE")) {
      literal.kind = Literal::kBool;
      literal.b = IsKeyword(token_, u"TRUE");
    } else if (IsKeyword(token_, u"NULL")) {
      literal.kind = Literal::kNull;
    } else {
      return Error("expected a value");
    }
    return Advance();
  }

  static bool IsLiteralToken(const Token& token) {
    return token.kind == Token::kText || token.kind == Token::kNumber || IsKeyword(token, u"TRUE") ||
           IsKeyword(token, u"FALSE") || IsKeyword(token, u"NULL");
  }

  static bool ReadOp(const std::u16string& text, Condition::Op& op) {
    if (text == u"=") {
      op = Condition::kEq;
    } else if (text == u"!=" || text == u"<>") {
      op = Condition::kNe;
    } else if (text == u"<") {
      op = Condition::kLt;
    } else if (text == u">") {
      op = Condition::kGt;
    } else if (text == u"<=") {
      op = Condition::kLe;
    } else if (text == u">=") {
      op = Condition::kGe;
    } else {
      return false;
    }
    return true;
  }

  // Swaps the direction of an ordering operator when its sides change places, so 5 < Y is stored
  // as Y > 5. Equality and inequality read the same both ways and pass through.
  static Condition::Op Mirror(Condition::Op op) {
    switch (op) {
      case Condition::kLt:
        return Condition::kGt;
      case Condition::kGt:
        return Condition::kLt;
      case Condition::kLe:
        return Condition::kGe;
      case Condition::kGe:
        return Condition::kLe;
      default:
        return op;
    }
  }

  std::unique_ptr<Condition> Comparison() {
    if (++comparisons_ > kMaxComparisons) return Fail("too many comparisons");
    auto node = std::make_unique<Condition>();
    // Literals are tested before names because TRUE, FALSE and NULL arrive as identifiers. As a
    // result they can't start a comparison as property names.
    if (IsLiteralToken(token_)) {
      // literal op property
      if (!ReadLiteral(node->literal)) return nullptr;
      if (token_.kind != Token::kOp || !ReadOp(token_.text, node->op)) return Fail("expected a comparison");
      node->op = Mirror(node->op);
      if (!Advance()) return nullptr;
      if (token_.kind != Token::kIdent) return Fail("a comparison needs a property");
      node->property = token_.text;
      if (!Advance()) return nullptr;
      return node;
    }
    if (token_.kind != Token::kIdent) return Fail("expected a property name");
    node->property = token_.text;
    if (!Advance()) return nullptr;
    bool negate = false;
    if (IsKeyword(token_, u"IS")) {
      if (!Advance()) return nullptr;
      if (IsKeyword(token_, u"NOT")) {
        negate = true;
        if (!Advance()) return nullptr;
      }
      if (!IsKeyword(token_, u"NULL")) return Fail("expected NULL after IS");
      if (!Advance()) return nullptr;
      node->kind = Condition::kIsNull;
    } else {
      // NOT after a property is valid just before LIKE. A NOT in front of the property is consumed
      // earlier, by Unary.
      if (IsKeyword(token_, u"NOT")) {
        negate = true;
        if (!Advance()) return nullptr;
        if (!IsKeyword(token_, u"LIKE")) return Fail("expected LIKE after NOT");
      }
      if (IsKeyword(token_, u"LIKE")) {
        if (!Advance()) return nullptr;
        if (token_.kind != Token::kText) return Fail("LIKE takes a text pattern");
        node->kind = Condition::kLike;
        node->literal.kind = Literal::kText;
        node->literal.text = token_.text;
        if (!Advance()) return nullptr;
      } else {
        if (token_.kind != Token::kOp || !ReadOp(token_.text, node->op)) return Fail("expected a comparison");
        if (!Advance()) return nullptr;
        if (!ReadLiteral(node->literal)) return nullptr;
        node->kind = Condition::kCompare;
      }
    }
    // IS NOT NULL and NOT LIKE are stored as a kNot node around the positive test, so Evaluate
    // needs no separate negative kinds. For NOT LIKE on a null value this keeps the result
    // unknown.
    if (!negate) return node;
    auto outer = std::make_unique<Condition>();
    outer->kind = Condition::kNot;
    outer->children.push_back(std::move(node));
    return outer;
  }

  Lexer lexer_;
  std::string& reason_;
  Token token_;
  int comparisons_ = 0;
};

// The type has to match exactly, so an array of strings, which carries CIM_FLAG_ARRAY as well,
// isn't a text type.
bool IsTextType(CIMTYPE t) {
  return t == CIM_STRING || t == CIM_DATETIME || t == CIM_REFERENCE;
}

// A literal as a number: numbers themselves, booleans as 1 and 0, and text that reads as a number
// (64-bit values arrive as text in WMI, so queries quote them).
std::optional<Literal> AsNumber(const Literal& literal) {
  switch (literal.kind) {
    case Literal::kSigned:
    case Literal::kUnsigned:
    case Literal::kReal:
      return literal;
    case Literal::kBool: {
      Literal n;
      n.kind = Literal::kUnsigned;
      n.u = literal.b ? 1 : 0;
      return n;
    }
    case Literal::kText: {
      Literal n;
      if (ParseNumber(literal.text, n)) return n;
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

// Booleans become unsigned 1 or 0, the same form AsNumber gives TRUE and FALSE, so a stored true
// equals both TRUE and 1. Text stays text, as Evaluate compares it without converting.
Literal FromScalar(const Scalar& scalar) {
  Literal literal;
  if (const bool* b = std::get_if<bool>(&scalar)) {
    literal.kind = Literal::kUnsigned;
    literal.u = *b ? 1 : 0;
  } else if (const std::int64_t* s = std::get_if<std::int64_t>(&scalar)) {
    literal.kind = Literal::kSigned;
    literal.s = *s;
  } else if (const std::uint64_t* u = std::get_if<std::uint64_t>(&scalar)) {
    literal.kind = Literal::kUnsigned;
    literal.u = *u;
  } else if (const double* r = std::get_if<double>(&scalar)) {
    literal.kind = Literal::kReal;
    literal.r = *r;
  } else if (const std::u16string* text = std::get_if<std::u16string>(&scalar)) {
    literal.kind = Literal::kText;
    literal.text = *text;
  }
  return literal;
}

// -1, 0 or 1.
int CompareNumbers(const Literal& a, const Literal& b) {
  // One real operand moves both sides to long double, so an integer 5 compared with 4.5 gives 1.
  if (a.kind == Literal::kReal || b.kind == Literal::kReal) {
    auto real = [](const Literal& l) -> long double {
      return l.kind == Literal::kReal     ? l.r
             : l.kind == Literal::kSigned ? static_cast<long double>(l.s)
                                          : static_cast<long double>(l.u);
    };
    long double x = real(a), y = real(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  // A 128-bit integer holds the full signed and unsigned 64-bit ranges. Comparing in an unsigned
  // 64-bit type instead would turn -1 into the largest value and place it above 1.
  auto wide = [](const Literal& l) -> __int128 {
    return l.kind == Literal::kSigned ? static_cast<__int128>(l.s) : static_cast<__int128>(l.u);
  };
  __int128 x = wide(a), y = wide(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

bool Holds(Condition::Op op, int order) {
  switch (op) {
    case Condition::kEq:
      return order == 0;
    case Condition::kNe:
      return order != 0;
    case Condition::kLt:
      return order < 0;
    case Condition::kGt:
      return order > 0;
    case Condition::kLe:
      return order <= 0;
    case Condition::kGe:
      return order >= 0;
  }
  return false;
}

// Walks down to the comparisons and stops at the first one that doesn't suit the class, leaving
// its message in reason.
HRESULT CheckCondition(const Condition& condition, const Class& cls, std::string& reason) {
  if (condition.kind == Condition::kAnd || condition.kind == Condition::kOr ||
      condition.kind == Condition::kNot) {
    for (const auto& child : condition.children) {
      HRESULT hr = CheckCondition(*child, cls, reason);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  const PropertySchema* schema = cls.FindProperty(condition.property);
  if (schema == nullptr) {
    reason = "no property \"" + WideToUtf8(condition.property) + "\" in " + WideToUtf8(cls.name);
    return WBEM_E_INVALID_QUERY;
  }
  // IS NULL needs just an existing property, so it is accepted before the type tests and works on
  // arrays and objects too.
  if (condition.kind == Condition::kIsNull) return S_OK;
  if ((schema->type & CIM_FLAG_ARRAY) != 0 || schema->type == CIM_OBJECT) {
    reason = "arrays and objects can't be compared";
    return WBEM_E_INVALID_QUERY;
  }
  if (condition.kind == Condition::kLike) {
    if (!IsTextType(schema->type)) {
      reason = "LIKE applies to text properties";
      return WBEM_E_INVALID_QUERY;
    }
    return S_OK;
  }
  const Literal& literal = condition.literal;
  // NULL is accepted with whatever operator was written; Evaluate decides what it means.
  if (literal.kind == Literal::kNull) return S_OK;
  // Text properties take text literals alone, so X = 5 is refused for a string. Other types take
  // whatever AsNumber can read: '42' in quotes fits an integer property, 'abc' doesn't.
  bool fits = IsTextType(schema->type) ? literal.kind == Literal::kText : AsNumber(literal).has_value();
  if (!fits) {
    reason = "the value can't be compared with " + WideToUtf8(condition.property);
    return WBEM_E_INVALID_QUERY;
  }
  return S_OK;
}

}  // namespace

HRESULT ParseQuery(std::u16string_view text, Query& query, std::string* reason) {
  std::string why;
  // Clears results of an earlier parse, since Parse appends to properties. After a failure the
  // query may be partly filled and shouldn't be used.
  query = Query{};
  Parser parser(text, why);
  if (parser.Parse(query)) return S_OK;
  if (reason != nullptr) *reason = why;
  return WBEM_E_INVALID_QUERY;
}

HRESULT CheckQuery(const Query& query, const Class& cls, std::string* reason) {
  std::string why;
  HRESULT hr = S_OK;
  for (const std::u16string& name : query.properties) {
    // __class may be selected although the class has no such property in its schema. The exception
    // covers the select list, not WHERE.
    if (cls.FindProperty(name) == nullptr && Fold(name) != u"__class") {
      why = "no property \"" + WideToUtf8(name) + "\" in " + WideToUtf8(cls.name);
      hr = WBEM_E_INVALID_QUERY;
      break;
    }
  }
  if (SUCCEEDED(hr) && query.where != nullptr) hr = CheckCondition(*query.where, cls, why);
  if (FAILED(hr) && reason != nullptr) *reason = why;
  return hr;
}

namespace {

// Conditions follow SQL's three-valued logic: a comparison with a null value is unknown, NOT keeps it
// unknown, and only conditions that come out true select an instance.
enum class Truth { kFalse, kTrue, kUnknown };

// AND and OR stop at the left side when it settles the result. Otherwise an unknown side can still
// be overruled: unknown AND false is false, and unknown OR true is true.
Truth Evaluate(const Condition& condition, const Instance& instance) {
  switch (condition.kind) {
    case Condition::kAnd: {
      Truth a = Evaluate(*condition.children[0], instance);
      if (a == Truth::kFalse) return a;
      Truth b = Evaluate(*condition.children[1], instance);
      if (b == Truth::kFalse) return b;
      return a == Truth::kTrue && b == Truth::kTrue ? Truth::kTrue : Truth::kUnknown;
    }
    case Condition::kOr: {
      Truth a = Evaluate(*condition.children[0], instance);
      if (a == Truth::kTrue) return a;
      Truth b = Evaluate(*condition.children[1], instance);
      if (b == Truth::kTrue) return b;
      return a == Truth::kFalse && b == Truth::kFalse ? Truth::kFalse : Truth::kUnknown;
    }
    case Condition::kNot: {
      Truth inner = Evaluate(*condition.children[0], instance);
      if (inner == Truth::kUnknown) return inner;
      return inner == Truth::kTrue ? Truth::kFalse : Truth::kTrue;
    }
    default:
      break;
  }
  auto truth = [](bool b) { return b ? Truth::kTrue : Truth::kFalse; };
  const Value* value = instance.Find(condition.property);
  // A property the instance lacks, one marked null and one without items count alike as null. This
  // also guarantees that value is set and items[0] exists further down.
  bool is_null = value == nullptr || value->is_null || value->items.empty();
  if (condition.kind == Condition::kIsNull) return truth(is_null);
  if (condition.kind == Condition::kCompare && condition.literal.kind == Literal::kNull) {
    // "= NULL" and "!= NULL" read as IS NULL and IS NOT NULL.
    if (condition.op == Condition::kEq) return truth(is_null);
    if (condition.op == Condition::kNe) return truth(!is_null);
    // Ordering against NULL, as in X < NULL, is unknown, so neither it nor its NOT selects an
    // instance.
    return Truth::kUnknown;
  }
  if (is_null || (value->type & CIM_FLAG_ARRAY) != 0) return Truth::kUnknown;
  Literal actual = FromScalar(value->items[0]);
  if (condition.kind == Condition::kLike) {
    return truth(actual.kind == Literal::kText && Like(actual.text, condition.literal.text));
  }
  if (actual.kind == Literal::kText) {
    if (condition.literal.kind != Literal::kText) return Truth::kFalse;
    // Text is ordered by its folded characters and not by numeric value, so '10' sorts before '9'.
    int order = Fold(actual.text).compare(Fold(condition.literal.text));
    return truth(Holds(condition.op, order < 0 ? -1 : order > 0 ? 1 : 0));
  }
  std::optional<Literal> expected = AsNumber(condition.literal);
  if (!expected) return Truth::kFalse;
  return truth(Holds(condition.op, CompareNumbers(actual, *expected)));
}

}  // namespace

// Unknown is treated like false here, at the top only, so that NOT inside the condition can still
// tell the two apart.
bool Matches(const Condition* condition, const Instance& instance) {
  return condition == nullptr || Evaluate(*condition, instance) == Truth::kTrue;
}

bool Like(std::u16string_view text_in, std::u16string_view pattern_in) {
  // Folding both sides also folds the ends of sets and ranges, so [A-Z] is tested against folded
  // characters.
  std::u16string text = Fold(text_in);
  std::u16string pattern = Fold(pattern_in);
  // One pattern element at pattern[p]: its length and whether it accepts character c.
  auto element = [&](std::size_t p, char16_t c, std::size_t& length) -> bool {
    if (pattern[p] == u'_') {
      length = 1;
      return true;
    }
    if (pattern[p] == u'[') {
      std::size_t end = pattern.find(u']', p + 1);
      // A set needs a closing bracket and at least one character inside. Otherwise the [ falls
      // through and is matched as itself, as in a[b or [].
      if (end != std::u16string::npos && end > p + 1) {
        length = end - p + 1;
        std::size_t q = p + 1;
        // ^ negates only when something follows it inside the set; in [^] it is an ordinary
        // member.
        bool negate = pattern[q] == u'^' && end > q + 1;
        if (negate) ++q;
        bool found = false;
        for (; q < end; ++q) {
          // A range needs a character on both sides of the dash before the bracket. In [0-3] the
          // test accepts 0 to 3 inclusive and skips to the end; in [a-] the dash is a plain
          // member.
          if (q + 2 < end && pattern[q + 1] == u'-') {
            if (c >= pattern[q] && c <= pattern[q + 2]) found = true;
            q += 2;
          } else if (pattern[q] == c) {
            found = true;
          }
        }
        return found != negate;
      }
    }
    length = 1;
    return pattern[p] == c;
  };
  // Greedy matching with one back-track point for the last %, which is exact for single-character elements.
  std::size_t t = 0, p = 0;
  // Remembers where the last % stands and where the text after its run begins. Earlier ones need
  // no revisiting, because a later % can absorb whatever they might have taken.
  std::size_t star = std::u16string::npos, star_text = 0;
  while (t < text.size()) {
    std::size_t length = 1;
    if (p < pattern.size() && pattern[p] == u'%') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && element(p, text[t], length)) {
      p += length;
      ++t;
    } else if (star != std::u16string::npos) {
      // On a mismatch the last % swallows one more character and matching resumes after it. For
      // abcabd against %abd, the first try fails at c, the restarts at b and c fail at once, and
      // the one at the second a succeeds.
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  // The text is used up, so what remains of the pattern has to match nothing, which just % can do.
  // For aa against %a%a%a% the third a is left over and the result is false.
  while (p < pattern.size() && pattern[p] == u'%')
    ++p;
  return p == pattern.size();
}

}  // namespace winhost::wmi
