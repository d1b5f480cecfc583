// Byte-exact encodings of the PDUs the sub-agent builds, and the sizes of their parts.
#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "agentx/agentx.h"
#include "agentx/test_bytes.h"
#include "agentx/walk_check.h"

namespace {

constexpr DWORD kEnterprise = 32473;  // d9 7e 00 00
constexpr DWORD kSession = 0x11223344;

// Holds one PDU at the full buffer size, which AxPduInit needs because it clears kAxPduBufferSize
// bytes whatever the PDU's length.
class PduBuffer {
 public:
  // The non-zero fill makes a byte that AxPduInit fails to clear show up as ee in the comparison
  // instead of passing as a zero.
  PduBuffer() { buffer_.fill(0xEE); }
  BYTE* data() { return buffer_.data(); }
  // The PDU as the header says it is long.
  AxBytes Pdu() const { return AxBytes(buffer_.begin(), buffer_.begin() + AgentxPduLength(buffer_.data())); }

 private:
  std::array<BYTE, kAxPduBufferSize> buffer_;
};

// Encodes into a vector of the largest OID size, since AxMakeOid writes without knowing the room,
// then trims it to the returned end: three sub-identifiers leave (3 + 1) x 4 = 16 bytes.
AxBytes Oid(BYTE prefix, std::initializer_list<DWORD> sub_ids, BYTE include = 0) {
  AxBytes out(kAxOidMaxSize);
  out.resize(static_cast<std::size_t>(
      AxMakeOid(out.data(), prefix, include, {sub_ids.begin(), sub_ids.size()}) - out.data()));
  return out;
}

// The payload length 0x48 is 72: 4 for the timeout word, 36 for the identifier and 32 for the
// description (a length word and 28 characters, which need no padding).
TEST(AxEncoding, OpenPdu) {
  PduBuffer b;
  BYTE* pdu = AxPduInit(b.data(), kAxPduOpen);
  AxPduSetPacketId(pdu, 1);
  AxBytes id = Oid(0, {1, 3, 6, 1, 4, 1, kEnterprise, 42});
  AxPduAddPayload(pdu, AxPutOpenPayload(AxPduPayload(pdu), 60, id.data(), "TLR Windows AgentX sub-agent"));
  AxBytes expected = AxCat(AxHex("01 01 00 00 | 00000000 | 00000000 | 01000000 | 48000000"
                                 "3c 00 00 00 | 08 00 00 00 01000000 03000000 06000000 01000000"
                                 "04000000 01000000 d97e0000 2a000000 | 1c000000"),
                           AxText("TLR Windows AgentX sub-agent"));
  EXPECT_EQ(b.Pdu(), expected);
  EXPECT_EQ(AxOpenPayloadSize(AxPduPayload(pdu)), 72u);
}

TEST(AxEncoding, ClosePdu) {
  PduBuffer b;
  BYTE* pdu = AxPduInit(b.data(), kAxPduClose);
  AxPduSetSessionId(pdu, kSession);
  AxPduSetPacketId(pdu, 2);
  AxPduAddPayload(pdu, AxPutClosePayload(AxPduPayload(pdu), kAxCloseShutdown));
  EXPECT_EQ(b.Pdu(), AxHex("01 02 00 00 | 44332211 | 00000000 | 02000000 | 04000000 | 05 00 00 00"));
}

TEST(AxEncoding, RegisterPdus) {
  AxBytes subtree = Oid(4, {1, kEnterprise, 5});
  {
    PduBuffer b;
    BYTE* pdu = AxPduInit(b.data(), kAxPduRegister);
    AxPduSetSessionId(pdu, kSession);
    AxPduSetPacketId(pdu, 3);
    // The bound 0xDEAD must not appear, because the range sub-identifier is 0: the payload is 4 +
    // 16 = 20 bytes, 0x14.
    AxPduAddPayload(pdu, AxPutRegisterPayload(AxPduPayload(pdu), 0, 127, 0, subtree.data(), 0xDEAD));
    EXPECT_EQ(b.Pdu(), AxHex("01 03 00 00 | 44332211 | 00000000 | 03000000 | 14000000"
                             "00 7f 00 00 | 03 04 00 00 01000000 d97e0000 05000000"));
    EXPECT_EQ(AxRegisterPayloadSize(AxPduPayload(pdu)), 20u);
  }
  {  // Instance registration of a range: the upper bound follows the subtree.
    PduBuffer b;
    BYTE* pdu = AxPduInit(b.data(), kAxPduRegister);
    AxPduSetFlags(pdu, kAxFlagInstanceRegistration);
    AxPduSetSessionId(pdu, kSession);
    AxPduSetPacketId(pdu, 4);
    // Range sub-identifier 3 makes the bound 9 follow the subtree, so the payload grows by one
    // word to 24, 0x18.
    AxPduAddPayload(pdu, AxPutRegisterPayload(AxPduPayload(pdu), 0, 127, 3, subtree.data(), 9));
    EXPECT_EQ(b.Pdu(), AxHex("01 03 01 00 | 44332211 | 00000000 | 04000000 | 18000000"
                             "00 7f 03 00 | 03 04 00 00 01000000 d97e0000 05000000 | 09000000"));
    EXPECT_EQ(AxRegisterPayloadSize(AxPduPayload(pdu)), 24u);
  }
}

// The bindings take 4 + 16 + 4 = 24 and 4 + 28 + 20 = 52 bytes, type word, name and value in turn,
// so the payload length is 76, 0x4c.
TEST(AxEncoding, NotifyPdu) {
  AxBytes sys_up_time = Oid(2, {1, 3, 0});
  AxBytes trap_oid_name = Oid(6, {3, 1, 1, 4, 1, 0});
  AxBytes trap_oid = Oid(4, {1, kEnterprise, 0, 7});
  // The trap code builds its bindings in a buffer of its own, then the session copies them.
  std::array<BYTE, 256> bindings{};
  BYTE* first = AxVarBindInit(bindings.data(), kAxTimeTicks, sys_up_time.data());
  AxPutU32(AxVarBindValue(first), 12345);
  // AxVarBindNext works from what is already in the first binding, so that one needs its type and
  // name before the second can be placed.
  BYTE* second = AxVarBindInit(AxVarBindNext(first), kAxObjectIdentifier, trap_oid_name.data());
  AxCopyOid(AxVarBindValue(second), trap_oid.data());

  PduBuffer b;
  BYTE* pdu = AxPduInit(b.data(), kAxPduNotify);
  AxPduSetSessionId(pdu, kSession);
  AxPduSetPacketId(pdu, 5);
  AxPduAddPayload(pdu, AxCopyVarBinds(AxPduPayload(pdu), 2, bindings.data()));
  EXPECT_EQ(b.Pdu(), AxHex("01 0c 00 00 | 44332211 | 00000000 | 05000000 | 4c000000"
                           "43 00 00 00 | 03 02 00 00 01000000 03000000 00000000 | 39300000"
                           "06 00 00 00 | 06 06 00 00 03000000 01000000 01000000 04000000 01000000 00000000"
                           "04 04 00 00 01000000 d97e0000 00000000 07000000"));
}

TEST(AxEncoding, PingPdu) {
  PduBuffer b;
  BYTE* pdu = AxPduInit(b.data(), kAxPduPing);
  AxPduSetSessionId(pdu, kSession);
  AxPduSetPacketId(pdu, 6);
  EXPECT_EQ(b.Pdu(), AxHex("01 0d 00 00 | 44332211 | 00000000 | 06000000 | 00000000"));
  EXPECT_EQ(AxPduRoom(pdu), kAxPduBufferSize - 20);
  AxPduSetPayloadLength(pdu, 0xFFFFFFF0);  // a header that claims too much leaves no room, not a wrapped size
  EXPECT_EQ(AxPduRoom(pdu), 0u);
}

// Each binding is written at vb, its size is added to the payload length, and only then does vb
// move on; the two must advance together or the length and the bindings disagree. The total is 8 +
// 36 + 24 + 20 + 48 = 136, 0x88.
TEST(AxEncoding, ResponsePduWithEveryDataShape) {
  PduBuffer b;
  BYTE* pdu = AxPduInit(b.data(), kAxPduResponse);
  AxPduSetSessionId(pdu, kSession);
  AxPduSetTransactionId(pdu, 0x55);
  AxPduSetPacketId(pdu, 0x66);
  BYTE* payload = AxPduPayload(pdu);
  AxPduAddPayload(pdu, AxPutResponseHeader(payload, 0x01020304, kAxNoError, 0));
  BYTE* vb = payload + kAxResponseVarBinds;

  AxBytes name = Oid(4, {1, kEnterprise, 1, 2, 3, 0});
  AxVarBindInteger(vb, name.data(), 0xFFFFFFFF);
  AxPduAddPayload(pdu, AxVarBindSize(vb));
  vb = AxVarBindNext(vb);

  AxBytes short_name = Oid(4, {1, kEnterprise});
  // Three characters are padded to four; the pad byte is 00 because AxPduInit cleared the buffer,
  // not because the string writer sets it.
  AxVarBindString(vb, short_name.data(), "abc");
  AxPduAddPayload(pdu, AxVarBindSize(vb));
  vb = AxVarBindNext(vb);

  AxBytes counter_name = Oid(0, {9});
  AxVarBindInit(vb, kAxCounter64, counter_name.data());
  AxPutU64(AxVarBindValue(vb), 0x0102030405060708ull);
  AxPduAddPayload(pdu, AxVarBindSize(vb));
  vb = AxVarBindNext(vb);

  AxBytes end_name = Oid(4, {1, kEnterprise, 5, 2, 1, 1, 1, 1, 3, 0});
  AxVarBindInit(vb, kAxEndOfMibView, end_name.data());
  // This type has no value, so the binding is the type word and the name alone: 4 + 44 = 48.
  EXPECT_EQ(AxVarBindSize(vb), 48u);
  AxPduAddPayload(pdu, AxVarBindSize(vb));

  EXPECT_EQ(b.Pdu(), AxHex("01 12 00 00 | 44332211 | 55000000 | 66000000 | 88000000 | 04030201 0000 0000"
                           "02 00 00 00 | 06 04 00 00 01000000 d97e0000 01000000 02000000 03000000 00000000"
                           "ffffffff"
                           "04 00 00 00 | 02 04 00 00 01000000 d97e0000 | 03000000 61626300"
                           "46 00 00 00 | 01 00 00 00 09000000 | 0807060504030201"
                           "82 00 00 00 | 0a 04 00 00 01000000 d97e0000 05000000 02000000 01000000"
                           "01000000 01000000 01000000 03000000 00000000"));
  EXPECT_TRUE(AxWalkDecodedPdu(pdu, AgentxPduLength(pdu)));
}

TEST(AxEncoding, PartSizes) {
  EXPECT_EQ(Oid(0, {}).size(), 4u);
  EXPECT_EQ(AxOidSize(Oid(0, {1, 3, 6, 1, 4, 1, kEnterprise, 42}).data()), 36u);

  std::array<BYTE, 16> s{};
  EXPECT_EQ(AxPutOctetString(s.data(), "abc") - s.data(), 8);
  EXPECT_EQ(AxOctetStringSize(s.data()), 8u);
  // A null text still gives a complete string, one length word of 0, and here it overwrites the
  // earlier length 3.
  EXPECT_EQ(AxPutOctetString(s.data(), nullptr) - s.data(), 4);
  EXPECT_EQ(AxOctetStringLength(s.data()), 0u);
  // Four characters fill the word exactly and get no padding, so the size equals that of the
  // three-character string.
  EXPECT_EQ(AxPutOctetString(s.data(), "abcd") - s.data(), 8);

  std::array<BYTE, 128> payload{};
  AxBytes subtree = Oid(4, {1, kEnterprise, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  EXPECT_EQ(AxPutRegisterPayload(payload.data(), 0, 127, 0, subtree.data(), 0), 56u);
  EXPECT_EQ(AxRegisterPayloadSize(payload.data()), 56u);

  // Data sizes by binding type, named by an empty OID (4 bytes).
  struct Case {
    WORD type;
    std::size_t value_size;
  };
  // The null name becomes an empty OID, so each binding is 4 + 4 bytes plus its value. Type 99,
  // which has no constant here, is expected to count as having no value.
  for (Case c : {Case{kAxInteger, 4},
                 {kAxCounter32, 4},
                 {kAxGauge32, 4},
                 {kAxTimeTicks, 4},
                 {kAxCounter64, 8},
                 {kAxNull, 0},
                 {kAxNoSuchObject, 0},
                 {kAxNoSuchInstance, 0},
                 {kAxEndOfMibView, 0},
                 {99, 0}}) {
    std::array<BYTE, 32> vb{};
    AxVarBindInit(vb.data(), c.type, nullptr);
    EXPECT_EQ(AxVarBindValueSize(vb.data()), c.value_size) << "type " << c.type;
    EXPECT_EQ(AxVarBindSize(vb.data()), 8 + c.value_size) << "type " << c.type;
  }
}

TEST(AxEncoding, ContextIsSkippedBeforeThePayload) {
  std::array<BYTE, kAxPduBufferSize> b{};
  BYTE* pdu = AxPduInit(b.data(), kAxPduGetNext);
  AxPduSetFlags(pdu, kAxFlagNonDefaultContext);
  AxPutOctetString(pdu + kAxHeaderSize, "ctx01");
  // The string ctx01 takes 4 + 8 = 12 bytes once padded, so a payload length of 20 leaves 8 for
  // the payload proper.
  AxPduSetPayloadLength(pdu, 12 + 8);
  EXPECT_EQ(AxPduContext(pdu), pdu + kAxHeaderSize);
  EXPECT_EQ(AxPduPayload(pdu), pdu + kAxHeaderSize + 12);
  EXPECT_EQ(AxPduPayloadSize(pdu), 8u);
  // A context claiming more than the payload never yields a wrapped size.
  AxPduSetPayloadLength(pdu, 4);
  EXPECT_EQ(AxPduPayloadSize(pdu), 0u);

  // The flag alone decides: with it cleared, the same bytes after the header are taken as payload,
  // not context.
  AxPduSetFlags(pdu, 0);
  EXPECT_EQ(AxPduContext(pdu), nullptr);
  EXPECT_EQ(AxPduPayload(pdu), pdu + kAxHeaderSize);
}

TEST(AxEncoding, OidFullFormAndPrefixForm) {
  struct Case {
    const char* name;
    std::vector<DWORD> full;
    AxBytes encoded;
  };
  // The last four cases each miss one condition of the prefix form: no sub-identifier after the
  // arc, an arc of 0, which in the prefix byte means none, an arc too large for a byte, and a
  // start other than 1.3.6.1.
  const Case cases[] = {
      {"enterprise subtree",
       {1, 3, 6, 1, 4, 1, kEnterprise, 5},
       AxHex("03 04 00 00 01000000 d97e0000 05000000")},
      {"mib-2 object", {1, 3, 6, 1, 2, 1, 1, 3, 0}, AxHex("04 02 00 00 01000000 01000000 03000000 00000000")},
      {"empty", {}, AxHex("00 00 00 00")},
      {"1.3.6.1.4 itself",
       {1, 3, 6, 1, 4},
       AxHex("05 00 00 00 01000000 03000000 06000000 01000000 04000000")},
      {"prefix arc 0",
       {1, 3, 6, 1, 0, 7},
       AxHex("06 00 00 00 01000000 03000000 06000000 01000000 00000000 07000000")},
      {"prefix arc 256",
       {1, 3, 6, 1, 256, 7},
       AxHex("06 00 00 00 01000000 03000000 06000000 01000000 00010000 07000000")},
      {"outside internet",
       {1, 3, 6, 2, 4, 1},
       AxHex("06 00 00 00 01000000 03000000 06000000 02000000 04000000 01000000")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<BYTE, kAxOidMaxSize> oid{};
    ASSERT_TRUE(AxPutOidFromFull(oid.data(), c.full, 0));
    EXPECT_EQ(AxBytes(oid.begin(), oid.begin() + AxOidSize(oid.data())), c.encoded);
    // The vector is sized by the full count, 3 + 5 = 8 for the first case, because AxOidExpand
    // refuses a shorter one.
    std::vector<DWORD> back(AxOidFullCount(oid.data()));
    ASSERT_TRUE(AxOidExpand(oid.data(), back));
    EXPECT_EQ(back, c.full);
  }

  // A prefixed OID of 128 sub-identifiers has 133 in full form.
  std::vector<DWORD> longest = {1, 3, 6, 1, 4};
  longest.resize(kAxOidMaxSubIds + kAxOidPrefixLength, 9);
  std::array<BYTE, kAxOidMaxSize> oid{};
  ASSERT_TRUE(AxPutOidFromFull(oid.data(), longest, 1));
  EXPECT_EQ(AxOidCount(oid.data()), kAxOidMaxSubIds);
  EXPECT_EQ(AxOidInclude(oid.data()), 1);
  // These 128 slots are five short of the full form, and the zeros must survive the refusal.
  std::vector<DWORD> short_out(kAxOidMaxSubIds, 0);
  EXPECT_FALSE(AxOidExpand(oid.data(), short_out));
  EXPECT_EQ(short_out, std::vector<DWORD>(kAxOidMaxSubIds, 0));
  // One more does not fit an OID at all.
  longest.push_back(9);
  // The earlier encoding is overwritten so that a refused call that still wrote its count would be
  // seen in the first byte.
  oid.fill(0xEE);
  EXPECT_FALSE(AxPutOidFromFull(oid.data(), longest, 0));
  EXPECT_EQ(oid[0], 0xEE);
  // Starting 2.2, these get no prefix form, so all 129 count against the limit of 128.
  std::vector<DWORD> unprefixed(kAxOidMaxSubIds + 1, 2);
  EXPECT_FALSE(AxPutOidFromFull(oid.data(), unprefixed, 0));
}

TEST(AxEncoding, OidIndexHelpers) {
  AxBytes oid = Oid(4, {1, kEnterprise, 5, 2, 1, 1, 1, 1, 0, 0, 0, 0});
  // The template has twelve sub-identifiers, so the last two are at 10 and 11, and position 9 must
  // stay 0.
  AxOidSetIndex2(oid.data(), 7, 8);
  EXPECT_EQ(AxOidSubId(oid.data(), 9), 0u);
  EXPECT_EQ(AxOidSubId(oid.data(), 10), 7u);
  EXPECT_EQ(AxOidSubId(oid.data(), 11), 8u);
  AxOidSetIndex(oid.data(), 9);
  EXPECT_EQ(AxOidSubId(oid.data(), 11), 9u);
  AxOidSetIndex3(oid.data(), 1, 2, 3);
  EXPECT_EQ(AxOidSubId(oid.data(), 8), 0u);
  EXPECT_EQ(AxOidSubId(oid.data(), 9), 1u);
  EXPECT_EQ(AxOidSubId(oid.data(), 10), 2u);
  EXPECT_EQ(AxOidSubId(oid.data(), 11), 3u);

  // An OID too short for the index is left alone rather than written before its first sub-identifier.
  AxBytes one = Oid(4, {5});
  AxBytes before = one;
  AxOidSetIndex2(one.data(), 1, 2);
  AxOidSetIndex3(one.data(), 1, 2, 3);
  EXPECT_EQ(one, before);
  AxBytes empty = Oid(0, {});
  AxOidSetIndex(empty.data(), 1);
  EXPECT_EQ(empty, AxHex("00000000"));
}

TEST(AxEncoding, CopyOidAndVarBinds) {
  std::array<BYTE, 64> dst;
  dst.fill(0xEE);
  EXPECT_EQ(AxCopyOid(dst.data(), nullptr), dst.data() + 4);
  EXPECT_EQ(AxBytes(dst.begin(), dst.begin() + 4), AxHex("00000000"));

  AxBytes name = Oid(2, {1, 5, 0});
  std::array<BYTE, 64> src{};
  AxVarBindString(src.data(), name.data(), "hello");        // 4 + 16 + 12
  AxVarBindInteger(AxVarBindNext(src.data()), nullptr, 3);  // 4 + 4 + 4
  EXPECT_EQ(AxCopyVarBinds(dst.data(), 0, src.data()), 0u);
  // Copying is by count, and the result is the bytes copied: 32 for the string binding, then 32 +
  // 12 = 44 for both.
  EXPECT_EQ(AxCopyVarBinds(dst.data(), 1, src.data()), 32u);
  EXPECT_EQ(AxCopyVarBinds(dst.data(), 2, src.data()), 44u);
  // The fill differs from the zeroed source, so a match over all 44 bytes shows that the string's
  // three padding bytes were copied as well.
  EXPECT_EQ(std::memcmp(dst.data(), src.data(), 44), 0);
}

}  // namespace
