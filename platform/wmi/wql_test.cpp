/*
 * Checks pattern matching, query parsing and event-query parsing through tables of inputs with
 * expected results, plus one test with oversized conditions. The tests call the public functions
 * directly, with no class or instance involved, so CheckQuery and Matches aren't exercised here.
 * Rows are independent, and a new case usually means one more row.
 */
#include "platform/wmi/wql.h"

#include "platform/wmi/event_query.h"

#include <gtest/gtest.h>

namespace {

using winhost::wmi::Like;
using winhost::wmi::ParseQuery;
using winhost::wmi::Query;

// The rows for abcabd and aaa need the matcher to return to the last % and try again, and aa
// checks that a pattern needing three letters fails on two. 50[%] shows how a set makes a wildcard
// literal.
TEST(WqlLike, PatternsMatchWithoutCase) {
  struct Case {
    const char16_t* text;
    const char16_t* pattern;
    bool match;
  } cases[] = {
      {u"Tavel(R) Kion(R) Gold", u"%kion%", true},
      {u"Tavel(R) Kion(R) Gold", u"Tavel%", true},
      {u"Tavel(R) Kion(R) Gold", u"%Silver", false},
      {u"CPU1", u"CPU_", true},
      {u"CPU12", u"CPU_", false},
      {u"CPU1", u"CPU[0-3]", true},
      {u"CPU7", u"CPU[0-3]", false},
      {u"CPU7", u"CPU[^0-3]", true},
      {u"abcabd", u"%abd", true},
      {u"aaa", u"%a%a%a%", true},
      {u"aa", u"%a%a%a%", false},
      {u"", u"%", true},
      {u"", u"_", false},
      {u"50%", u"50[%]", true},
      {u"a[b", u"a[b", true},  // an unclosed set is a plain character
  };
  for (const Case& c : cases) {
    // The failure message narrows char16_t units to char one by one, which keeps it readable as
    // long as the table holds plain ASCII.
    EXPECT_EQ(Like(c.text, c.pattern), c.match)
        << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)) << " LIKE "
        << std::string(c.pattern, c.pattern + std::char_traits<char16_t>::length(c.pattern));
  }
}

// X == 1 fails because the lexer yields two = tokens and the second isn't a value. SELECT *, Name
// fails because FROM has to follow the star directly.
TEST(WqlParse, AcceptsTheSubsetAndRejectsTheRest) {
  struct Case {
    const char16_t* text;
    bool ok;
  } cases[] = {
      {u"SELECT * FROM Win32_BIOS", true},
      {u"select Name, Caption from win32_bios", true},
      {u"SELECT * FROM A WHERE X = 'a' AND (Y > 3 OR NOT Z <= -4.5)", true},
      {u"SELECT * FROM A WHERE X <> \"it\\'s\" OR X != 'b'", true},
      {u"SELECT * FROM A WHERE X IS NOT NULL AND Y IS NULL", true},
      {u"SELECT * FROM A WHERE X NOT LIKE '%a' AND 5 < Y", true},
      {u"SELECT * FROM A WHERE X = TRUE", true},
      {u"SELECT * FROM A WHERE X = 0x1F", true},
      {u"SELECT FROM A", false},
      {u"SELECT * A", false},
      {u"SELECT * FROM", false},
      {u"SELECT * FROM A WHERE", false},
      {u"SELECT * FROM A WHERE X = 'open", false},
      {u"SELECT * FROM A WHERE (X = 1", false},
      {u"SELECT * FROM A WHERE X LIKE 5", false},
      {u"SELECT * FROM A WHERE X == 1", false},
      {u"SELECT * FROM A WHERE X = 1 extra", false},
      {u"SELECT * FROM A WHERE X = 99999999999999999999", true},  // beyond 64 bits: a real
      {u"DELETE FROM A", false},
      {u"SELECT *, Name FROM A", false},
      {u"ASSOCIATORS OF {Win32_Processor.DeviceID='CPU0'}", false},
  };
  for (const Case& c : cases) {
    Query query;
    std::string reason;
    HRESULT hr = ParseQuery(c.text, query, &reason);
    EXPECT_EQ(SUCCEEDED(hr), c.ok) << std::string(c.text,
                                                  c.text + std::char_traits<char16_t>::length(c.text));
    // A refusal has to carry the exact error code and a message, so a failing path that forgets to
    // set a reason is caught here.
    if (!c.ok) {
      EXPECT_EQ(hr, WBEM_E_INVALID_QUERY);
      EXPECT_FALSE(reason.empty());
    }
  }
}

TEST(WqlParse, DeepNestingIsRefusedNotCrashed) {
  std::u16string text = u"SELECT * FROM A WHERE ";
  // Parentheses go through the Or, And and Unary cycle, so this input would recurse 100000 levels
  // without the depth limit.
  for (int i = 0; i < 100000; ++i)
    text += u"(";
  Query query;
  EXPECT_EQ(ParseQuery(text, query), WBEM_E_INVALID_QUERY);
  text = u"SELECT * FROM A WHERE ";
  // NOT recurses inside Unary itself, a separate path from parentheses. With X = 1 at the end the
  // query is otherwise well formed, so the depth limit is what refuses it.
  for (int i = 0; i < 100000; ++i)
    text += u"NOT ";
  EXPECT_EQ(ParseQuery(text + u"X = 1", query), WBEM_E_INVALID_QUERY);
  text = u"SELECT * FROM A WHERE X = 0";
  // A flat chain adds no parser depth but would build a tree almost 100000 nodes deep, a danger
  // when it is walked or freed. The limit on comparisons stops it at the 257th.
  for (int i = 1; i < 100000; ++i)
    text += u" OR X = " + std::u16string(1, u'0' + i % 10);
  EXPECT_EQ(ParseQuery(text, query), WBEM_E_INVALID_QUERY);
}

TEST(WqlEventQuery, CreationAndDeletionQueriesOnly) {
  using winhost::wmi::EventQuery;
  // Rows that should be refused carry filler in kind, within and target, since those fields are
  // compared just for valid queries.
  struct Case {
    const char16_t* text;
    bool valid;
    EventQuery::Kind kind;
    DWORD within;
    const char16_t* target;
  } cases[] = {
      {u"SELECT * FROM __InstanceCreationEvent WITHIN 1 WHERE TargetInstance ISA 'Win32_SystemDriver'", true,
       EventQuery::Kind::kCreation, 1, u"Win32_SystemDriver"},
      {u"select  *  from __instancedeletionevent within 30 where targetinstance isa 'C'", true,
       EventQuery::Kind::kDeletion, 30, u"C"},
      {u"SELECT * FROM __InstanceModificationEvent WITHIN 1 WHERE TargetInstance ISA 'C'", false, {}, 0, u""},
      {u"SELECT * FROM __InstanceCreationEvent WITHIN 0 WHERE TargetInstance ISA 'C'", false, {}, 0, u""},
      {u"SELECT * FROM __InstanceCreationEvent WITHIN 86401 WHERE TargetInstance ISA 'C'", false, {}, 0, u""},
      {u"SELECT * FROM __InstanceCreationEvent WITHIN 1x WHERE TargetInstance ISA 'C'", false, {}, 0, u""},
      {u"SELECT * FROM __InstanceCreationEvent WITHIN 1 WHERE TargetInstance ISA ''", false, {}, 0, u""},
      {u"SELECT * FROM __InstanceCreationEvent WITHIN 1 WHERE TargetInstance ISA 'C", false, {}, 0, u""},
      {u"SELECT * FROM __InstanceCreationEvent WITHIN 1 WHERE TargetInstance ISA 'C' AND X",
       false,
       {},
       0,
       u""},
      {u"", false, {}, 0, u""},
  };
  for (const Case& c : cases) {
    EventQuery query;
    const HRESULT hr = winhost::wmi::ParseEventQuery(c.text, query);
    // Compares with the exact success code, so another non-failing HRESULT wouldn't pass.
    EXPECT_EQ(c.valid ? WBEM_S_NO_ERROR : WBEM_E_INVALID_QUERY, hr);
    if (!c.valid) continue;
    EXPECT_EQ(c.kind, query.kind);
    EXPECT_EQ(c.within, query.within_seconds);
    EXPECT_EQ(std::u16string(c.target), query.target_class);
  }
}

}  // namespace
