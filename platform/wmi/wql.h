// The WQL subset of the stand-in:
//   SELECT * | prop [, prop ...] FROM class [WHERE condition]
// Conditions compare a property with a literal (=, !=, <>, <, >, <=, >=; either side may be the
// literal), test text with [NOT] LIKE (% any run, _ one character, [abc] [a-z] [^abc] one of a set),
// test IS [NOT] NULL, and combine with NOT, AND, OR and parentheses. Keywords, names and text compare
// without case. Literals: 'text' or "text" (backslash escapes the next character), numbers, TRUE,
// FALSE, NULL. A condition holds at most 256 comparisons and nests at most 64 deep.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/wmi/repository.h"

namespace winhost::wmi {

struct Literal {
  enum Kind { kNull, kBool, kSigned, kUnsigned, kReal, kText } kind = kNull;
  bool b = false;
  std::int64_t s = 0;
  std::uint64_t u = 0;
  double r = 0;
  std::u16string text;
};

struct Condition {
  enum Kind { kAnd, kOr, kNot, kCompare, kLike, kIsNull } kind = kCompare;
  enum Op { kEq, kNe, kLt, kGt, kLe, kGe } op = kEq;
  std::vector<std::unique_ptr<Condition>> children;
  std::u16string property;
  Literal literal;
};

struct Query {
  std::u16string class_name;
  bool all_properties = false;
  std::vector<std::u16string> properties;
  std::unique_ptr<Condition> where;  // null: every instance
};

// Parses a query; WBEM_E_INVALID_QUERY with a reason for text it can't read.
HRESULT ParseQuery(std::u16string_view text, Query& query, std::string* reason = nullptr);

// Checks the query's property names and literals against a class: WBEM_E_INVALID_QUERY for an unknown
// property, a literal that can't compare with the property's type, or an array or object in WHERE.
HRESULT CheckQuery(const Query& query, const Class& cls, std::string* reason = nullptr);

// Whether an instance satisfies the condition (a null condition accepts every instance). Comparisons
// with a null property value are unknown, also under NOT; only IS [NOT] NULL ("= NULL", "!= NULL")
// test for it.
bool Matches(const Condition* condition, const Instance& instance);

// LIKE pattern matching, without case.
bool Like(std::u16string_view text, std::u16string_view pattern);

}  // namespace winhost::wmi
