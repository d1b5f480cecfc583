/*
 * Builds AgentX request PDUs by hand, runs them through the Get, GetNext and GetBulk answer
 * functions against a small integer tree, and compares the decoded bindings as text. Request
 * encodes the search ranges, EmptyResponse supplies the PDU to be filled, and Read turns the
 * result back into a status and strings. Further tests check which collectors an encoded OID
 * selects, and drive an AXSESSION over FakeTransport, which records traffic instead of sending it.
 * The request and response helpers are shared by the answer tests and the session tests.
 */
#include "tlr/agentx/request_answer.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "agentx/agentx.h"
#include "agentx/session.h"
#include "tlr/agentx/axsession_tlr.h"
#include "tlr/agentx/on_demand_marking.h"
#include "tlr/mib/mib_test_util.h"
#include "tornel_config.h"

namespace {

using Pdu = std::array<BYTE, kAxPduBufferSize>;
// Seven arcs that the tree's OIDs share; Read strips them so that expectations show just the tail.
const std::string kRoot = "1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);

std::vector<DWORD> Arcs(const std::string& dotted) {
  MIBOID oid = mibtest::Oid(dotted);
  return std::vector<DWORD>(oid.ids, oid.ids + oid.count);
}

// A request PDU with search ranges (start, end, include) after `header` payload bytes.
struct Range {
  // An empty string becomes an OID with no arcs; as `end` it leaves the search without an upper
  // bound.
  std::string start;
  std::string end;
  BYTE include = 0;
};
// The session ID 9 matches the one FakeTransport puts in its replies, so these requests belong to
// an opened session unless a test changes the ID. `header` is for GetBulk, whose two 16-bit counts
// come before the ranges.
Pdu Request(BYTE type, const std::vector<Range>& ranges, std::vector<BYTE> header = {}) {
  Pdu pdu{};
  AxPduInit(pdu.data(), type);
  AxPduSetSessionId(pdu.data(), 9);
  BYTE* p = AxPduPayload(pdu.data());
  std::copy(header.begin(), header.end(), p);
  p += header.size();
  for (const Range& r : ranges) {
    p = AxMakeOid(p, 0, r.include, r.start.empty() ? std::vector<DWORD>{} : Arcs(r.start));
    p = AxMakeOid(p, 0, 0, r.end.empty() ? std::vector<DWORD>{} : Arcs(r.end));
  }
  // The length can be set only now, because AxMakeOid returns a position that depends on how many
  // arcs each OID has.
  AxPduSetPayloadLength(pdu.data(), static_cast<DWORD>(p - AxPduPayload(pdu.data())));
  return pdu;
}

// The status starts as genErr, so a test expecting noError passes only if the answer function
// wrote the status itself.
Pdu EmptyResponse() {
  Pdu pdu{};
  AxPduInit(pdu.data(), kAxPduResponse);
  AxPduAddPayload(pdu.data(), AxPutResponseHeader(AxPduPayload(pdu.data()), 0, kAxGenErr, 0));
  return pdu;
}

// "OID type value" per binding, for comparison.
struct Answer {
  WORD status;
  std::vector<std::string> bindings;
};
// Walks the bindings from the end of the response header to the end of the payload. An integer 7
// at kRoot.1.2.3.0 reads as ".1.2.3.0 2 7".
Answer Read(const Pdu& response) {
  Answer answer{AxResponseError(AxPduPayload(response.data())), {}};
  const BYTE* p = AxPduPayload(response.data()) + kAxResponseVarBinds;
  const BYTE* end = AxPduPayloadEnd(response.data());
  while (p < end) {
    MIBOID name;
    EXPECT_TRUE(name.FromAx(AxVarBindName(p), static_cast<std::size_t>(end - AxVarBindName(p))));
    std::string text = name.ToString().substr(name.ToString().rfind(kRoot) == 0 ? kRoot.size() : 0) + " " +
                       std::to_string(AxVarBindType(p));
    // Exception types such as 128 (noSuchObject) and 130 (endOfMibView) carry no value, so their
    // text ends after the type.
    if (AxVarBindType(p) == kAxInteger) text.append(" ").append(std::to_string(AxGetU32(AxVarBindValue(p))));
    answer.bindings.push_back(text);
    p = AxVarBindNext(p);
  }
  return answer;
}

// The tree is created after the base fixture's SetUp and destroyed before its TearDown, so it
// lives entirely within the base fixture's store.
class RequestAnswer : public mibtest::MibStore {
 protected:
  void SetUp() override {
    mibtest::MibStore::SetUp();
    tree_ = std::make_unique<MIBTREE>(0);
    for (auto [oid, value] : {std::pair{".1.2.3.0", 7}, {".1.2.4.0", 8}, {".5.1.0", 9}})
      ASSERT_TRUE(tree_->SetInteger(mibtest::Oid(kRoot + oid), value));
  }
  void TearDown() override {
    tree_.reset();
    mibtest::MibStore::TearDown();
  }
  std::unique_ptr<MIBTREE> tree_;
};

// The middle range names an inner node, not an instance. It must yield a 128 binding in its own
// place, with the status still noError, so that bindings stay matched to ranges.
TEST_F(RequestAnswer, GetAnswersEachRangeInOrder) {
  Pdu request =
      Request(kAxPduGet, {{kRoot + ".1.2.3.0", ""}, {kRoot + ".1.2.3", ""}, {kRoot + ".5.1.0", ""}});
  Pdu response = EmptyResponse();
  AnswerGet(tree_.get(), request.data(), response.data());
  Answer answer = Read(response);
  EXPECT_EQ(answer.status, kAxNoError);
  EXPECT_EQ(answer.bindings, (std::vector<std::string>{".1.2.3.0 2 7", ".1.2.3 128", ".5.1.0 2 9"}));
}

// With include 0 the search starts after `start`; with 1 it may return `start` itself. For
// .1.2.4.0 bounded by .5, the next object is .5.1.0, which lies beyond the bound, so the answer is
// type 130 under the starting name.
TEST_F(RequestAnswer, GetNextHonoursIncludeEndAndTheEndOfTheView) {
  struct Case {
    Range range;
    std::string expected;
  } cases[] = {
      {{kRoot + ".1.2.3.0", ""}, ".1.2.4.0 2 8"}, {{kRoot + ".1.2.3.0", "", 1}, ".1.2.3.0 2 7"},
      {{kRoot + ".1", ""}, ".1.2.3.0 2 7"},       {{kRoot + ".1.2.4.0", kRoot + ".5"}, ".1.2.4.0 130"},
      {{kRoot + ".5.1.0", ""}, ".5.1.0 130"},
  };
  for (const Case& c : cases) {
    Pdu request = Request(kAxPduGetNext, {c.range});
    Pdu response = EmptyResponse();
    AnswerGetNext(tree_.get(), request.data(), response.data());
    Answer answer = Read(response);
    EXPECT_EQ(answer.status, kAxNoError) << c.range.start;
    EXPECT_EQ(answer.bindings, std::vector<std::string>{c.expected}) << c.range.start;
  }
}

TEST_F(RequestAnswer, GetBulkRepeatsUntilTheEndOfTheView) {
  // One non-repeater, then up to 5 repetitions of one range.
  Pdu request = Request(kAxPduGetBulk, {{kRoot + ".5", ""}, {kRoot + ".1", ""}}, {1, 0, 5, 0});
  Pdu response = EmptyResponse();
  AnswerGetBulk(tree_.get(), request.data(), response.data());
  Answer answer = Read(response);
  EXPECT_EQ(answer.status, kAxNoError);
  // The header bytes are little-endian: 1 non-repeater and 5 repetitions. The first range gives
  // .5.1.0 once; the second then walks three objects and reaches the end of the view on its fourth
  // repetition, so no fifth is added.
  EXPECT_EQ(answer.bindings, (std::vector<std::string>{".5.1.0 2 9", ".1.2.3.0 2 7", ".1.2.4.0 2 8",
                                                       ".5.1.0 2 9", ".5.1.0 130"}));
}

TEST_F(RequestAnswer, OverlongOidIsAnErrorNotAnOverflow) {
  // 128 sub-identifiers: a tree OID holds them, but a Get's end (one more) cannot.
  std::string longest = "1";
  // Counting starts at 1 because the string already holds the first arc.
  for (int i = 1; i < MIBOID::kMaxSubIds; ++i)
    longest += ".1";
  Pdu request = Request(kAxPduGet, {{kRoot + ".1.2.3.0", ""}, {longest, ""}});
  Pdu response = EmptyResponse();
  AnswerGet(tree_.get(), request.data(), response.data());
  EXPECT_EQ(AxResponseError(AxPduPayload(response.data())), kAxGenErr);
  // The index counts from 1. The first range is valid, yet its binding must be absent too, hence
  // the header-only payload length.
  EXPECT_EQ(AxResponseIndex(AxPduPayload(response.data())), 2);
  EXPECT_EQ(AxPduPayloadLength(response.data()), kAxResponseHeaderSize);

  // A range cut short by the payload's end.
  Pdu cut = Request(kAxPduGetNext, {{kRoot + ".1", ""}});
  // The start OID takes 36 bytes (4 of header and eight arcs of 4), so 8 bytes end after its first
  // arc.
  AxPduSetPayloadLength(cut.data(), 8);
  response = EmptyResponse();
  AnswerGetNext(tree_.get(), cut.data(), response.data());
  EXPECT_EQ(AxResponseError(AxPduPayload(response.data())), kAxGenErr);
}

TEST_F(RequestAnswer, GetBulkStopsAtTheLastRepetitionThatFits) {
  for (int i = 0; i < 400; ++i)
    ASSERT_TRUE(tree_->SetInteger(mibtest::Oid(kRoot + ".7." + std::to_string(i) + ".0"), i));
  // Asks for 65535 repetitions, so the limit is the PDU size. A binding with its OID written in
  // full takes 52 bytes, about 77 per PDU; the loose bounds below also admit shorter,
  // prefix-compressed names.
  Pdu request = Request(kAxPduGetBulk, {{kRoot + ".7", ""}}, {0, 0, 0xFF, 0xFF});
  Pdu response = EmptyResponse();
  AnswerGetBulk(tree_.get(), request.data(), response.data());
  Answer answer = Read(response);
  EXPECT_EQ(answer.status, kAxNoError);
  EXPECT_GT(answer.bindings.size(), 50u);
  EXPECT_LT(answer.bindings.size(), 400u);
  EXPECT_LE(AgentxPduLength(response.data()), kAxPduBufferSize);
}

TEST(OnDemandMarking, MatchesBothOidForms) {
  std::array<BYTE, 64> prefixed{};
  std::array<BYTE, 64> full{};
  // Prefix 4 stands for 1.3.6.1.4, so this tail and the full arcs below spell the same OID.
  const DWORD tail[] = {1, TORNEL_ENTERPRISE, 5, 1};
  AxMakeOid(prefixed.data(), 4, 0, tail);
  const DWORD written[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 5, 1};
  AxMakeOid(full.data(), 0, 0, written);
  std::vector<std::u16string_view> both{u"KPZSCSI", u"KPZSAS"};
  EXPECT_EQ(CollectorsOwning(prefixed.data(), prefixed.size()), both);
  EXPECT_EQ(CollectorsOwning(full.data(), full.size()), both);

  const DWORD excluded[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 11, 2, 10, 1};
  AxMakeOid(full.data(), 0, 0, excluded);
  EXPECT_TRUE(CollectorsOwning(full.data(), full.size()).empty());
  EXPECT_TRUE(CollectorsOwning(full.data(), 8).empty());  // OID runs past the bytes
}

// A transport that answers every Transact with a Response of a set status and records what it sent.
class FakeTransport : public AXTRANSPORT {
 public:
  DWORD Connect() override { return 0; }
  DWORD EnsureConnected() override { return connect_result; }
  DWORD Disconnect() override { return 0; }
  BOOL IsConnected() override { return connected; }
  // Copies the request by its own encoded length, so a test can inspect it after the caller reuses
  // the buffer.
  DWORD Transact(const BYTE* request, BYTE* reply) override {
    sent.emplace_back(request, request + AgentxPduLength(request));
    AxPduInit(reply, kAxPduResponse);
    AxPduSetSessionId(reply, 9);
    AxPduAddPayload(reply, AxPutResponseHeader(AxPduPayload(reply), 0, reply_status, 0));
    return 0;
  }
  DWORD Receive(BYTE*) override { return AX_TRANSPORT_TIMEOUT; }
  // Answers to dispatched requests arrive here, while the session's own requests go through
  // Transact; keeping two lists lets a test check each direction separately.
  DWORD Send(const BYTE* pdu) override {
    responses.emplace_back(pdu, pdu + AgentxPduLength(pdu));
    return 0;
  }
  DWORD connect_result = 0;
  BOOL connected = TRUE;
  WORD reply_status = 0;
  std::vector<std::vector<BYTE>> sent;
  std::vector<std::vector<BYTE>> responses;
};

TEST(Session, OpenDispatchAndClose) {
  FakeTransport transport;
  AXSESSION session(&transport, nullptr, "test");
  transport.connect_result = AX_TRANSPORT_BROKEN;
  // A failed connection returns the transport's code unchanged, and neither Open nor the following
  // Ping may send anything.
  EXPECT_EQ(session.Open(), AX_TRANSPORT_BROKEN);
  EXPECT_EQ(session.Ping(), kAxNotOpen);
  EXPECT_TRUE(transport.sent.empty());

  transport.connect_result = 0;
  ASSERT_EQ(session.Open(), 0u);
  EXPECT_EQ(session.SessionId(), 9u);
  // The failed attempt used up no packet ID, so the first PDU sent has ID 1.
  EXPECT_EQ(AxPduPacketId(transport.sent[0].data()), 1u);
  EXPECT_EQ(AxPduType(transport.sent[0].data()), kAxPduOpen);

  // Another session's request: notOpen; a TestSet: genErr; the session stays open.
  Pdu get = Request(kAxPduGet, {{kRoot + ".1", ""}});
  AxPduSetSessionId(get.data(), 3);
  session.Dispatch(get.data());
  // Carries session ID 9, so it passes the session check and is refused for its type.
  Pdu test_set = Request(kAxPduTestSet, {});
  session.Dispatch(test_set.data());
  ASSERT_EQ(transport.responses.size(), 2u);
  EXPECT_EQ(AxResponseError(AxPduPayload(transport.responses[0].data())), kAxNotOpen);
  EXPECT_EQ(AxResponseError(AxPduPayload(transport.responses[1].data())), kAxGenErr);
  EXPECT_TRUE(session.IsOpen());

  // A refused registration is returned as its status.
  transport.reply_status = kAxDuplicateRegistration;
  std::array<BYTE, 16> subtree{};
  const DWORD arcs[] = {1, 3};
  AxMakeOid(subtree.data(), 0, 0, arcs);
  EXPECT_EQ(session.Register(subtree.data(), 127), kAxDuplicateRegistration);
  // The recorded bytes are a whole PDU, so the priority's payload offset is added to the header
  // size.
  EXPECT_EQ(transport.sent.back()[kAxHeaderSize + kAxRegisterPriority], 127);

  // The master's Close: noError, then the session's own Close.
  transport.reply_status = 0;
  Pdu close = Request(kAxPduClose, {});
  session.Dispatch(close.data());
  EXPECT_EQ(AxResponseError(AxPduPayload(transport.responses.back().data())), kAxNoError);
  EXPECT_EQ(AxPduType(transport.sent.back().data()), kAxPduClose);
  EXPECT_FALSE(session.IsOpen());
}

TEST(Session, LostTransportClosesTheSession) {
  FakeTransport transport;
  AXSESSION session(&transport, nullptr, "test");
  ASSERT_EQ(session.Open(), 0u);
  // Only the transport's state changes, with no Close dispatched; the session must notice by
  // itself and report ID 0.
  transport.connected = FALSE;
  EXPECT_FALSE(session.IsOpen());
  EXPECT_EQ(session.SessionId(), 0u);
}

}  // namespace
