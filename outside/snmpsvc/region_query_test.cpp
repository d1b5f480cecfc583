/*
 * Tests the region query against a scripted agent, and with it the SET error mapping and the OID
 * text form. Each table case lists the names to ask, the agent's replies in order, the calls that
 * must result and the outcome per varbind. A fake query records the names it receives, plays the
 * next reply and edits the list in place as an agent would. The recorded calls are compared as
 * well as the outcomes, so a needless or missing repeat call fails the case.
 */
#include "outside/snmpsvc/region_query.h"

#include <gtest/gtest.h>

#include <deque>

namespace snmpsvc {
namespace {

const Oid kRegion = {1, 3, 6, 1, 4, 1, 99991, 3};

// Builds a name below the region: In({1, 0}) is kRegion followed by .1.0, and In({}) is the
// region's own name.
Oid In(std::initializer_list<std::uint32_t> tail) {
  Oid name = kRegion;
  name.insert(name.end(), tail);
  return name;
}

// The INTEGER that the fake agent answers with and that SET requests carry; the number doubles as
// the varbind's position there.
Value Integer(std::uint32_t number) {
  return Value{tag::kInteger, number, {}, {}};
}

// One scripted answer of the agent: the varbinds it leaves in the list and its error status and index.
struct Reply {
  std::vector<VarBind> list;  // empty: the list as asked, each value INTEGER 1 (GETNEXT: name + .0)
  int status = 0;
  int index = 0;
  bool shrink = false;  // the agent drops the list's last varbind
};

// The table fills this by position, so the order of the fields matters. The errors come last and
// have a default, which lets the read cases leave them out.
struct Case {
  const char* what;
  RequestKind kind;
  std::vector<Oid> names;
  std::vector<Reply> replies;
  // One entry per call, each holding the names in the order the agent must see them, after any
  // raise to the region's name.
  std::vector<std::vector<Oid>> expected_calls;
  std::vector<Outcome> expected;
  std::vector<int> expected_errors = {};  // SET: per varbind
};

TEST(RegionQuery, ErrorIndexReQueryAndRegionEnds) {
  // A reply written as {} is a plain success with filled-in values, so {{}} means one successful
  // call. {{}, kNoSuchName, 2} fills the list in the same way but reports an error at the second
  // varbind. The GETNEXT case with five names goes through a name in the sibling region, an equal
  // name, an earlier name, a NULL value and last a good answer, so only the fifth keeps a value.
  const Case cases[] = {
      {"GET, all answered",
       RequestKind::kGet,
       {In({1, 0}), In({2, 0})},
       {{}},
       {{In({1, 0}), In({2, 0})}},
       {Outcome::kValue, Outcome::kValue}},
      {"GET, error at 2 of 3: 1 kept, 2 noSuchObject, 3 asked again",
       RequestKind::kGet,
       {In({1, 0}), In({7, 0}), In({2, 0})},
       {{{}, kNoSuchName, 2}, {}},
       {{In({1, 0}), In({7, 0}), In({2, 0})}, {In({2, 0})}},
       {Outcome::kValue, Outcome::kNoSuchObject, Outcome::kValue}},
      {"GET, errors at 1 twice: every varbind asked until none is left",
       RequestKind::kGet,
       {In({7, 0}), In({8, 0})},
       {{{}, kNoSuchName, 1}, {{}, kGenErr, 1}},
       {{In({7, 0}), In({8, 0})}, {In({8, 0})}},
       {Outcome::kNoSuchObject, Outcome::kNoSuchObject}},
      {"GET, error without an index: nothing taken",
       RequestKind::kGet,
       {In({1, 0}), In({2, 0})},
       {{{}, kGenErr, 0}},
       {{In({1, 0}), In({2, 0})}},
       {Outcome::kNoSuchObject, Outcome::kNoSuchObject}},
      {"GET, error index past the list: nothing taken",
       RequestKind::kGet,
       {In({1, 0})},
       {{{}, kNoSuchName, 9}},
       {{In({1, 0})}},
       {Outcome::kNoSuchObject}},
      {"GET, the agent shortened the list: nothing taken",
       RequestKind::kGet,
       {In({1, 0}), In({2, 0})},
       {{{}, 0, 0, true}},
       {{In({1, 0}), In({2, 0})}},
       {Outcome::kNoSuchObject, Outcome::kNoSuchObject}},
      {"GET, NULL and a malformed address answer noSuchObject",
       RequestKind::kGet,
       {In({1, 0}), In({2, 0})},
       {{{VarBind{In({1, 0}), Value{}}, VarBind{In({2, 0}), Value{tag::kIpAddress, 0, "abc", {}}}}}},
       {{In({1, 0}), In({2, 0})}},
       {Outcome::kNoSuchObject, Outcome::kNoSuchObject}},
      {"GETNEXT below the region asks for the region",
       RequestKind::kGetNext,
       {{1, 3, 6, 1, 4, 1}, In({})},
       {{}},
       {{In({}), In({})}},
       {Outcome::kValue, Outcome::kValue}},
      {"GETNEXT answers outside the region, not after the name, or NULL end the region",
       RequestKind::kGetNext,
       {In({1, 0}), In({2, 0}), In({3, 0}), In({4, 0}), In({5, 0})},
       {{{VarBind{{1, 3, 6, 1, 4, 1, 99991, 4}, Integer(1)}, VarBind{In({2, 0}), Integer(1)},
          VarBind{In({1, 0}), Integer(1)}, VarBind{In({4, 1}), Value{}}, VarBind{In({5, 1}), Integer(5)}}}},
       {{In({1, 0}), In({2, 0}), In({3, 0}), In({4, 0}), In({5, 0})}},
       {Outcome::kEndOfRegion, Outcome::kEndOfRegion, Outcome::kEndOfRegion, Outcome::kEndOfRegion,
        Outcome::kValue}},
      {"GETNEXT, error at 1: region ends for it, the second is asked again",
       RequestKind::kGetNext,
       {In({9}), In({1})},
       {{{}, kNoSuchName, 1}, {}},
       {{In({9}), In({1})}, {In({1})}},
       {Outcome::kEndOfRegion, Outcome::kValue}},
      {"SET, done",
       RequestKind::kSet,
       {In({1, 0}), In({2, 0})},
       {{}},
       {{In({1, 0}), In({2, 0})}},
       {Outcome::kValue, Outcome::kValue},
       {0, 0}},
      {"SET, readOnly at 2: notWritable there, one call",
       RequestKind::kSet,
       {In({1, 0}), In({2, 0}), In({3, 0})},
       {{{}, kReadOnly, 2}},
       {{In({1, 0}), In({2, 0}), In({3, 0})}},
       {Outcome::kValue, Outcome::kError, Outcome::kValue},
       {0, kNotWritable, 0}},
      {"SET, badValue without an index blames the first",
       RequestKind::kSet,
       {In({1, 0}), In({2, 0})},
       {{{}, kBadValue, 0}},
       {{In({1, 0}), In({2, 0})}},
       {Outcome::kError, Outcome::kValue},
       {kWrongValue, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy that can be used up, since the case itself is const.
    std::deque<Reply> replies(c.replies.begin(), c.replies.end());
    std::vector<std::vector<Oid>> calls;
    // It captures replies and calls by reference, so both must outlive the query; all three live
    // for one turn of the loop.
    const AgentQuery query = [&](RequestKind kind, std::vector<VarBind>& list) {
      EXPECT_EQ(kind, c.kind);
      std::vector<Oid> names;
      for (const VarBind& varbind : list) {
        names.push_back(varbind.name);
        if (kind == RequestKind::kSet) {
          // names already holds the current varbind here, so the first one must carry 1, the
          // second 2, matching the values set when the requests are built.
          EXPECT_EQ(varbind.value, Integer(names.size()));
        } else {
          // A read must reach the agent without a value, also when it is asked a second time.
          EXPECT_EQ(varbind.value.type, tag::kNull);
        }
      }
      calls.push_back(names);
      // A call beyond the script gets an error without an index, which makes a read give up
      // instead of asking on. The extra entry in calls then fails the comparison.
      if (replies.empty()) return AgentAnswer{kGenErr, 0};
      Reply reply = replies.front();
      replies.pop_front();
      if (!reply.list.empty()) {
        list = reply.list;
      } else if (kind == RequestKind::kGetNext) {
        for (VarBind& varbind : list) {
          // Appending .0 gives a name that sorts right after the asked one and stays in the
          // region, so it passes both checks on a GETNEXT answer.
          varbind.name.push_back(0);
          varbind.value = Integer(1);
        }
      } else if (kind == RequestKind::kGet) {
        for (VarBind& varbind : list)
          varbind.value = Integer(1);
      }
      // Done after the list is filled, so that what remains looks like good answers and only the
      // length gives the agent away.
      if (reply.shrink) list.pop_back();
      return AgentAnswer{reply.status, reply.index};
    };
    std::vector<RegionRequest> requests;
    for (const Oid& name : c.names) {
      RegionRequest request;
      request.varbind.name = name;
      // The size is read before the push, so the values run 1, 2, 3 by position.
      if (c.kind == RequestKind::kSet) request.varbind.value = Integer(requests.size() + 1);
      requests.push_back(request);
    }
    QueryRegion(kRegion, c.kind, query, requests);
    EXPECT_EQ(calls, c.expected_calls);
    // Stops the test on a mismatch, because the loop below indexes both lists together.
    ASSERT_EQ(requests.size(), c.expected.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].outcome, c.expected[i]) << "varbind " << i + 1;
      // Read cases leave the errors empty, and their error field is not checked.
      if (!c.expected_errors.empty()) {
        EXPECT_EQ(requests[i].error, c.expected_errors[i]) << "varbind " << i + 1;
      }
    }
    // A GETNEXT answer carries the name found.
    for (std::size_t i = 0; i < requests.size(); ++i) {
      if (c.kind == RequestKind::kGetNext && requests[i].outcome == Outcome::kValue) {
        EXPECT_TRUE(OidStartsWith(requests[i].varbind.name, kRegion));
      }
    }
  }
}

// Only 2, 3 and 4 have a mapping of their own. The value 17 equals kNotWritable but still becomes
// genErr, since it is taken as an agent's status and not as a finished SNMPv2 error; a negative
// number ends there too.
TEST(RegionQuery, SetErrorMapping) {
  const std::pair<int, int> table[] = {{kNoSuchName, kNotWritable},
                                       {kReadOnly, kNotWritable},
                                       {kBadValue, kWrongValue},
                                       {kGenErr, kGenErr},
                                       {1, kGenErr},
                                       {6, kGenErr},
                                       {17, kGenErr},
                                       {-1, kGenErr}};
  for (const auto& [agent, expected] : table)
    EXPECT_EQ(SetError(agent), expected) << agent;
}

TEST(RegionQuery, OidText) {
  Oid oid;
  // 4294967295 is the largest 32-bit component and must survive the way to text and back; the bad
  // list below has 4294967296, one more.
  EXPECT_TRUE(ParseOid(".1.3.6.1.4294967295", &oid));
  EXPECT_EQ(oid, (Oid{1, 3, 6, 1, 4294967295u}));
  EXPECT_EQ(OidText(oid), ".1.3.6.1.4294967295");
  // The bad texts cover no component at all, an empty one in the middle or at the end, a letter,
  // an overflow and a sign.
  for (const char* bad : {"", ".", "1..3", "1.3.", "1.x", "1.4294967296", "-1"})
    EXPECT_FALSE(ParseOid(bad, &oid)) << bad;
}

}  // namespace
}  // namespace snmpsvc
