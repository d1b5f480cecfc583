// Decoding of received PDUs: both byte orders, and malformed input refused without over-reads.
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "agentx/agentx.h"
#include "agentx/test_bytes.h"
#include "agentx/walk_check.h"

namespace {

// A GetBulk with a 5-byte context, as a peer sends it in network byte order, and the same PDU in
// our own order.
const AxBytes kGetBulkBig =
    AxCat(AxHex("01 07 18 00 | 00000001 | 00000002 | 00000003 | 00000024 | 00000005"), AxText("ctx01"),
          AxHex("000000 | 0001 000a | 03 04 01 00 00000001 00007ed9 00000001 | 00000000"));
// Against the network-order form, the flags go from 18 to 08: the byte order bit is cleared and
// the context bit stays. The 2-byte and 4-byte fields are reversed, while the context text and the
// single bytes of the OID header keep their places. The length 0x24 is 36: 12 for the padded
// context, 4 for the two counts, 16 for the start OID and 4 for the empty end OID.
const AxBytes kGetBulkLittle =
    AxCat(AxHex("01 07 08 00 | 01000000 | 02000000 | 03000000 | 24000000 | 05000000"), AxText("ctx01"),
          AxHex("000000 | 0100 0a00 | 03 04 01 00 01000000 d97e0000 01000000 | 00000000"));

// A Response with IpAddress, object identifier, Counter64, Null, noSuchInstance and Gauge32 bindings.
const AxBytes kResponseBig = AxHex(
    "01 12 10 00 | 00000001 | 00000002 | 00000003 | 00000068 | 00000064 0000 0000"
    "0040 0000 | 01 00 00 00 00000007 | 00000004 7f000001"
    "0006 0000 | 01 00 00 00 00000008 | 02 04 00 00 00000001 00007ed9"
    "0046 0000 | 01 00 00 00 00000009 | 0102030405060708"
    "0005 0000 | 00000000"
    "0081 0000 | 01 00 00 00 0000000a"
    "0042 0000 | 00000000 | 0000ffff");
// The IpAddress data keeps its byte order because it travels as an octet string, whereas the
// Counter64 is reversed across all eight bytes. Null and noSuchInstance end right after their
// names. The payload is 8 + 20 + 24 + 20 + 8 + 12 + 12 = 104 bytes, or 0x68.
const AxBytes kResponseLittle = AxHex(
    "01 12 00 00 | 01000000 | 02000000 | 03000000 | 68000000 | 64000000 0000 0000"
    "4000 0000 | 01 00 00 00 07000000 | 04000000 7f000001"
    "0600 0000 | 01 00 00 00 08000000 | 02 04 00 00 01000000 d97e0000"
    "4600 0000 | 01 00 00 00 09000000 | 0807060504030201"
    "0500 0000 | 00000000"
    "8100 0000 | 01 00 00 00 0a000000"
    "4200 0000 | 00000000 | ffff0000");

// A Get with two search ranges (the second with an end) and a TestSet with Integer, OctetString
// and Opaque bindings, in our order.
const AxBytes kGetLittle = AxHex(
    "01 05 00 00 | 01000000 | 02000000 | 03000000 | 2c000000"
    "03 04 00 00 01000000 d97e0000 01000000 | 00000000"
    "02 04 01 00 01000000 d97e0000 | 02 04 00 00 01000000 d97e0001");
// The 5-character string is padded with three zero bytes to 8, and the Opaque value is empty, so
// both a padded and a zero length are covered. The bindings take 16 + 20 + 12 = 48 bytes, or 0x30.
const AxBytes kTestSetLittle = AxHex(
    "01 08 00 00 | 01000000 | 02000000 | 03000000 | 30000000"
    "0200 0000 | 01 02 00 00 05000000 | fe000000"
    "0400 0000 | 00000000 | 05000000 6162636465000000"
    "4400 0000 | 00000000 | 00000000");

// Decodes into a fresh PDU buffer.
struct Decoded {
  AxDecodeResult result;
  std::array<BYTE, kAxPduBufferSize> pdu{};
  // Returns just the decoded bytes, without the unused rest of the buffer. After a failed decode
  // result.length is 0 and this is empty.
  AxBytes Pdu() const { return AxBytes(pdu.begin(), pdu.begin() + result.length); }
};

// The result is returned together with the buffer it describes, so a test can look at both after
// the call.
Decoded Decode(const AxBytes& bytes) {
  Decoded d;
  d.result = AxDecodePdu(bytes, d.pdu);
  return d;
}

// Both forms of a PDU must decode to the same little-endian bytes, which also shows that a PDU
// already in that order passes through unchanged.
TEST(AxDecode, NetworkByteOrderIsHonoured) {
  struct Case {
    const char* name;
    // References to the constants above, which outlive the loop; no PDU is copied into a Case.
    const AxBytes& big;
    const AxBytes& little;
  };
  for (const Case& c : {Case{"GetBulk with context", kGetBulkBig, kGetBulkLittle},
                        Case{"Response", kResponseBig, kResponseLittle}}) {
    SCOPED_TRACE(c.name);
    Decoded from_big = Decode(c.big);
    ASSERT_TRUE(from_big.result.ok()) << AxDecodeErrorText(from_big.result.error);
    // The result tells what the peer sent, although the flag is cleared in the decoded copy.
    EXPECT_TRUE(from_big.result.network_byte_order);
    EXPECT_EQ(from_big.result.session_id, 1u);
    EXPECT_EQ(from_big.result.transaction_id, 2u);
    EXPECT_EQ(from_big.result.packet_id, 3u);
    EXPECT_EQ(from_big.Pdu(), c.little);

    Decoded from_little = Decode(c.little);
    ASSERT_TRUE(from_little.result.ok());
    EXPECT_FALSE(from_little.result.network_byte_order);
    EXPECT_EQ(from_little.Pdu(), c.little);
    // Reads the output with a walker other than the decoder's own, so the two have to agree on
    // where the parts lie.
    EXPECT_TRUE(AxWalkDecodedPdu(from_little.pdu.data(), from_little.result.length));
  }
}

// Checks that the readers which take a PDU without bounds find each part where the decoder left
// it.
TEST(AxDecode, DecodedPduReadsWithTheInPlaceFunctions) {
  Decoded d = Decode(kGetBulkBig);
  ASSERT_TRUE(d.result.ok());
  const BYTE* pdu = d.pdu.data();
  EXPECT_EQ(AxOctetStringLength(AxPduContext(pdu)), 5u);
  // The context takes 12 bytes: 4 for its length, 5 characters and 3 of padding. That leaves 24 of
  // the 36 payload bytes.
  EXPECT_EQ(AxPduPayload(pdu), pdu + kAxHeaderSize + 12);
  EXPECT_EQ(AxPduPayloadSize(pdu), 24u);
  const BYTE* payload = AxPduPayload(pdu);
  EXPECT_EQ(AxGetU16(payload + kAxGetBulkNonRepeaters), 1);
  EXPECT_EQ(AxGetU16(payload + kAxGetBulkMaxRepetitions), 10);
  const BYTE* range = payload + kAxGetBulkRanges;
  EXPECT_EQ(AxOidCount(range), 3);
  EXPECT_EQ(AxOidPrefix(range), 4);
  EXPECT_EQ(AxOidInclude(range), 1);
  // 32473 is 0x7ed9, sent as 00 00 7e d9. The index starts at 0, so this is the second
  // sub-identifier.
  EXPECT_EQ(AxOidSubId(range, 1), 32473u);
  EXPECT_EQ(AxOidCount(AxSearchRangeEnd(range)), 0);
  // The only range ends exactly at the payload's end: 4 bytes of counts, 16 of start OID and 4 of
  // end OID make 24.
  EXPECT_EQ(AxSearchRangeNext(range), AxPduPayloadEnd(pdu));

  Decoded r = Decode(kResponseBig);
  ASSERT_TRUE(r.result.ok());
  const BYTE* vb = AxPduPayload(r.pdu.data()) + kAxResponseVarBinds;
  EXPECT_EQ(AxVarBindType(vb), kAxIpAddress);
  EXPECT_EQ(AxOctetStringLength(AxVarBindValue(vb)), 4u);
  // Two steps from the IpAddress binding, over the object identifier one, reach the Counter64.
  // Each step depends on the size of the value it skips, so a length left in the wrong order would
  // miss it.
  vb = AxVarBindNext(AxVarBindNext(vb));
  EXPECT_EQ(AxVarBindType(vb), kAxCounter64);
  EXPECT_EQ(AxGetU64(AxVarBindValue(vb)), 0x0102030405060708ull);
}

// Covers four payload layouts: GetBulk with a context, Response, Get and TestSet.
TEST(AxDecode, EncodingToNetworkOrderRoundTrips) {
  for (const AxBytes* little : {&kGetBulkLittle, &kResponseLittle, &kGetLittle, &kTestSetLittle}) {
    std::array<BYTE, kAxPduBufferSize> pdu{};
    std::copy(little->begin(), little->end(), pdu.begin());
    ASSERT_TRUE(AxEncodeNetworkByteOrder(pdu.data()));
    // The flag makes the second call refuse. Were the fields swapped again, the decode below would
    // no longer give the original.
    EXPECT_FALSE(AxEncodeNetworkByteOrder(pdu.data()));  // already in network order
    // Decoded in place, it comes back unchanged.
    AxDecodeResult r = AxDecodePdu({pdu.data(), little->size()}, pdu);
    ASSERT_TRUE(r.ok()) << AxDecodeErrorText(r.error);
    EXPECT_TRUE(r.network_byte_order);
    EXPECT_EQ(AxBytes(pdu.begin(), pdu.begin() + r.length), *little);
  }
  // The round trip alone would not notice a mistake that encoding and decoding share, so one
  // encoded PDU is also compared with bytes written out by hand.
  std::array<BYTE, kAxPduBufferSize> pdu{};
  std::copy(kGetBulkLittle.begin(), kGetBulkLittle.end(), pdu.begin());
  EXPECT_EQ(AxBytes(pdu.begin(), pdu.begin() + kGetBulkBig.size()), kGetBulkLittle);
  ASSERT_TRUE(AxEncodeNetworkByteOrder(pdu.data()));
  EXPECT_EQ(AxBytes(pdu.begin(), pdu.begin() + kGetBulkBig.size()), kGetBulkBig);
}

TEST(AxDecode, BytesAfterThePduAreIgnored) {
  // The 8 extra bytes lie beyond the length given in the header, 20 + 44 = 64, and are not copied.
  // Extra bytes inside the payload length are a different matter and give kTrailingBytes.
  AxBytes padded = AxCat(kGetLittle, AxHex("deadbeef deadbeef"));
  Decoded d = Decode(padded);
  ASSERT_TRUE(d.result.ok());
  EXPECT_EQ(d.result.length, kGetLittle.size());
  EXPECT_EQ(d.Pdu(), kGetLittle);
}

TEST(AxDecode, UndefinedPduTypeKeepsItsPayload) {
  // Type 0x63 is 99, which Walk has no case for. The ids and the payload length are converted, but
  // 01020304 stays as sent, although the PDU came in network order.
  Decoded d = Decode(AxHex("01 63 10 00 | 00000009 | 00000000 | 00000001 | 00000004 | 01020304"));
  ASSERT_TRUE(d.result.ok());
  EXPECT_EQ(d.result.type, 99);
  EXPECT_EQ(AxPduSessionId(d.pdu.data()), 9u);
  EXPECT_EQ(AxPduFlags(d.pdu.data()), 0);
  EXPECT_EQ(d.Pdu(), AxHex("01 63 00 00 | 09000000 | 00000000 | 01000000 | 04000000 | 01020304"));
}

struct Malformed {
  const char* name;
  AxBytes bytes;
  AxDecodeError error;
  bool header_read;
  // Counted from the first byte of the PDU: 16 is the payload length field and 20 the first
  // payload byte.
  std::size_t error_offset;
};

TEST(AxDecode, MalformedInputIsRefused) {
  using E = AxDecodeError;
  // The count 0x81 is 129, one above the limit, and 129 * 8 hex digits give 516 bytes of
  // sub-identifiers. With the 4-byte OID header and the empty end OID the payload is 524 bytes,
  // 0x20c, as its header says, so only the count is at fault.
  const std::string long_oid = "81 00 00 00" + std::string(129 * 8, '0');
  // Each entry has one fault, and its offset shows which check found it. A payload of 0xfe0 is
  // 4064 bytes, which with the header makes 4084, just over the 4080-byte buffer. The octet string
  // length 2^32-1 matters because padding it to a multiple of 4 gives 2^32, which would be 0 in 32
  // bits and seem to fit.
  const Malformed cases[] = {
      {"empty", {}, E::kTruncatedHeader, false, 0},
      {"truncated header", AxHex("01 0d 00 00 | 00000000 | 00000000 | 00000000 | 000000"),
       E::kTruncatedHeader, false, 0},
      {"version 2", AxHex("02 0d 00 00 | 00000000 | 00000000 | 00000000 | 00000000"), E::kBadVersion, true,
       0},
      {"payload length beyond the bytes",
       AxHex("01 02 00 00 | 00000000 | 00000000 | 00000000 | 08000000 | 05000000"), E::kPayloadBeyondData,
       true, 16},
      {"payload length beyond the bytes (network order)",
       AxHex("01 02 10 00 | 00000000 | 00000000 | 00000000 | 00000008 | 05000000"), E::kPayloadBeyondData,
       true, 16},
      {"payload beyond the PDU buffer", AxHex("01 0d 00 00 | 00000000 | 00000000 | 00000000 | e00f0000"),
       E::kPduTooLarge, true, 16},
      {"payload length 2^32-1", AxHex("01 0d 00 00 | 00000000 | 00000000 | 00000000 | ffffffff"),
       E::kPduTooLarge, true, 16},
      {"misaligned payload", AxHex("01 0d 00 00 | 00000000 | 00000000 | 00000000 | 02000000 | 0000"),
       E::kMisalignedPayload, true, 16},
      {"Close without its reason", AxHex("01 02 00 00 | 00000000 | 00000000 | 00000000 | 00000000"),
       E::kFieldBeyondPayload, true, 20},
      {"Close with extra bytes",
       AxHex("01 02 00 00 | 00000000 | 00000000 | 00000000 | 08000000 | 05000000 00000000"),
       E::kTrailingBytes, true, 24},
      {"OID count beyond the end",
       AxHex("01 05 00 00 | 00000000 | 00000000 | 00000000 | 0c000000 | 03 04 00 00 01000000 02000000"),
       E::kOidBeyondPayload, true, 20},
      {"OID of 129 sub-identifiers",
       AxCat(AxHex("01 05 00 00 | 00000000 | 00000000 | 00000000 | 0c020000"), AxHex(long_oid),
             AxHex("00000000")),
       E::kOidTooLong, true, 20},
      {"search range without its end",
       AxHex("01 06 00 00 | 00000000 | 00000000 | 00000000 | 08000000 | 01 04 00 00 01000000"),
       E::kOidBeyondPayload, true, 28},
      {"GetBulk without its counts", AxHex("01 07 00 00 | 00000000 | 00000000 | 00000000 | 00000000"),
       E::kFieldBeyondPayload, true, 20},
      {"context beyond the end",
       AxHex("01 06 08 00 | 00000000 | 00000000 | 00000000 | 08000000 | 64000000 00000000"),
       E::kOctetStringBeyondPayload, true, 20},
      {"octet string length beyond the end",
       AxHex("01 12 00 00 | 00000000 | 00000000 | 00000000 | 18000000 | 00000000 0000 0000"
             "0400 0000 | 00000000 | 05000000 61626364"),
       E::kOctetStringBeyondPayload, true, 36},
      {"octet string length 2^32-1",
       AxHex("01 12 00 00 | 00000000 | 00000000 | 00000000 | 18000000 | 00000000 0000 0000"
             "0400 0000 | 00000000 | ffffffff 61626364"),
       E::kOctetStringBeyondPayload, true, 36},
      {"binding name beyond the end",
       AxHex("01 0c 00 00 | 00000000 | 00000000 | 00000000 | 08000000 | 0500 0000 | 02 00 00 00"),
       E::kOidBeyondPayload, true, 24},
      {"Counter64 cut short",
       AxHex("01 0c 00 00 | 00000000 | 00000000 | 00000000 | 0c000000 | 4600 0000 | 00000000 | 01000000"),
       E::kFieldBeyondPayload, true, 28},
      {"unknown binding type",
       AxHex("01 12 00 00 | 00000000 | 00000000 | 00000000 | 18000000 | 00000000 0000 0000"
             "0500 0000 | 00000000 | 0300 0000 | 00000000"),
       E::kUnknownVarBindType, true, 36},
      {"unknown binding type (network order)",
       AxHex("01 0c 10 00 | 00000000 | 00000000 | 00000000 | 00000008 | ffff 0000 | 00000000"),
       E::kUnknownVarBindType, true, 20},
      {"Register range without its upper bound",
       AxHex("01 03 00 00 | 00000000 | 00000000 | 00000000 | 0c000000 | 00 7f 02 00 | 01 04 00 00 01000000"),
       E::kFieldBeyondPayload, true, 32},
  };
  // A new output buffer for each entry keeps one case from leaving bytes behind for the next.
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly the bytes received, so that an over-read is caught by the sanitizer build.
    const AxBytes received(c.bytes.begin(), c.bytes.end());  // capacity == size
    std::array<BYTE, kAxPduBufferSize> out{};
    AxDecodeResult r = AxDecodePdu(received, out);
    EXPECT_EQ(r.error, c.error) << AxDecodeErrorText(r.error);
    EXPECT_EQ(r.header_read, c.header_read);
    EXPECT_EQ(r.error_offset, c.error_offset);
    // A refused PDU must not report a length, even when its header was valid and the fault lay in
    // the payload.
    EXPECT_EQ(r.length, 0u);
  }
}

// Every prefix of a valid PDU, and every shorter payload length over the full bytes, is either
// refused or decodes into a PDU whose parts all lie inside it.
TEST(AxDecode, CutPdusNeverOverRead) {
  for (const AxBytes* pdu : {&kGetBulkBig, &kResponseBig, &kGetLittle, &kTestSetLittle}) {
    // The payload length still names the full PDU, so every cut fails: below 20 bytes as a
    // truncated header, from there on as a payload beyond the data.
    for (std::size_t size = 0; size < pdu->size(); ++size) {
      const AxBytes received(pdu->begin(), pdu->begin() + static_cast<std::ptrdiff_t>(size));
      std::array<BYTE, kAxPduBufferSize> out{};
      EXPECT_FALSE(AxDecodePdu(received, out).ok()) << size;
    }
    bool big = ((*pdu)[kAxHeaderFlags] & kAxFlagNetworkByteOrder) != 0;
    // Steps by 4 because other lengths are refused as misaligned before the payload is walked.
    for (DWORD payload = 0; payload + kAxHeaderSize < pdu->size(); payload += 4) {
      AxBytes cut = *pdu;  // capacity == size
      // Writes the new length in the PDU's own byte order. The low byte, i = 0, goes to offset 19
      // in network order and to offset 16 in little-endian order.
      for (int i = 0; i < 4; ++i)
        cut[kAxHeaderPayloadLength + static_cast<std::size_t>(big ? 3 - i : i)] =
            static_cast<BYTE>(payload >> (8 * i));
      std::array<BYTE, kAxPduBufferSize> out{};
      AxDecodeResult r = AxDecodePdu(cut, out);
      // Some cuts fall between two parts and are valid, so no fixed outcome is expected. A
      // Response cut to 8 payload bytes has no bindings, and one cut to 28 keeps just the first.
      if (r.ok()) {
        EXPECT_TRUE(AxWalkDecodedPdu(out.data(), r.length)) << payload;
      }
    }
  }
}

// The PDU is well formed and takes 124 bytes, so the 40-byte output is the only reason to refuse
// it.
TEST(AxDecode, OutputBufferBoundsTheCopy) {
  std::array<BYTE, 40> small{};
  AxDecodeResult r = AxDecodePdu(kResponseLittle, small);
  EXPECT_EQ(r.error, AxDecodeError::kBufferTooSmall);
}

TEST(AxDecode, CopyPduFromReceivedPacket) {
  // These 16 bytes fill the space before the PDU, which is where AxCopyPdu starts to decode.
  AxBytes packet = AxCat(AxHex("7c00 a345 9400 0d 00 | 00000000 | 68000000"), kResponseBig);
  std::array<BYTE, kAxPduBufferSize> pdu{};
  AxDecodeResult r = AxCopyPdu(pdu.data(), packet.data(), packet.size());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(AxBytes(pdu.begin(), pdu.begin() + r.length), kResponseLittle);

  // A packet cut inside the PDU, or shorter than its own header, is refused.
  EXPECT_EQ(AxCopyPdu(pdu.data(), packet.data(), packet.size() - 4).error, AxDecodeError::kPayloadBeyondData);
  // 12 bytes do not reach the PDU at all and are refused by AxCopyPdu itself. The 30 bytes below
  // leave 14 for the PDU, fewer than its 20-byte header, so there ReadHeader refuses.
  EXPECT_EQ(AxCopyPdu(pdu.data(), packet.data(), 12).error, AxDecodeError::kTruncatedHeader);
  EXPECT_EQ(AxCopyPdu(pdu.data(), packet.data(), 30).error, AxDecodeError::kTruncatedHeader);
}

// Follows a bad request from the failed decode to the finished answer.
TEST(AxDecode, ParseErrorResponse) {
  // A Get whose OID runs past its payload, in network order.
  AxBytes bad = AxHex("01 05 10 00 | 0000000a | 0000000b | 0000000c | 00000008 | 03 04 00 00 00000001");
  std::array<BYTE, kAxPduBufferSize> out{};
  AxDecodeResult r = AxDecodePdu(bad, out);
  ASSERT_FALSE(r.ok());
  ASSERT_TRUE(AxParseErrorAnswerable(r));
  std::array<BYTE, kAxPduBufferSize> response{};
  // 28 is the 20-byte header plus sys_up_time, the error code and the error index.
  ASSERT_EQ(AxPutParseErrorResponse(response.data(), r, 0x64), 28u);
  // The ids match the request's but are little-endian, as the Response is built in that order
  // whatever the request used. 0a01 is the error code 0x010a with its low byte first.
  EXPECT_EQ(AxBytes(response.begin(), response.begin() + 28),
            AxHex("01 12 00 00 | 0a000000 | 0b000000 | 0c000000 | 08000000 | 64000000 0a01 0000"));

  // A malformed Response, or a PDU without a readable header, is not answered.
  AxBytes bad_response = AxHex("01 12 00 00 | 00000000 | 00000000 | 00000000 | 04000000 | 00000000");
  // Four payload bytes cover sys_up_time but not the error fields, so decoding fails with the
  // header read; the type alone rules out an answer.
  EXPECT_FALSE(AxParseErrorAnswerable(AxDecodePdu(bad_response, out)));
  EXPECT_FALSE(AxParseErrorAnswerable(AxDecodePdu(AxHex("01 05 00"), out)));
  // A PDU that decoded without error is not answerable either, as there is no parse error to
  // report.
  EXPECT_FALSE(AxParseErrorAnswerable(AxDecodePdu(kGetLittle, out)));
}

}  // namespace
