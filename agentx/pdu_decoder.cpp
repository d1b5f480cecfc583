/*
 * Decodes one AgentX PDU from received bytes into a checked little-endian copy, and turns such a
 * PDU back into network byte order. ReadHeader validates the header into an AxDecodeResult, whose
 * length then bounds a PayloadWalker that checks the payload and can swap its fields in the same
 * pass. Decoding copies first and walks the copy, so a failure can leave the output half
 * converted; encoding walks twice, because a bad PDU must stay untouched. The header fields kept
 * in the result after a failure are what the parseError Response is built from.
 */
#include "agentx/pdu_decoder.h"

#include <cstring>
#include <utility>

#include "agentx/byte_layout.h"
#include "agentx/oid.h"
#include "agentx/payloads.h"
#include "agentx/pdu.h"
#include "agentx/varbind.h"

namespace {

// Walks the payload of one PDU in a buffer, checks every part against the payload's end and,
// when the two orders differ, rewrites each multi-byte field from the source byte order into the
// target byte order as it passes. Each field is read before it is written, so the walk works in
// place. The first fault stops the walk; every later step then does nothing.
class PayloadWalker {
 public:
  // end counts from the start of the PDU, header included, and must be at least kAxHeaderSize,
  // where pos_ starts. With equal byte orders write_ is off and the walk only checks.
  PayloadWalker(BYTE* pdu, std::size_t end, bool from_big, bool to_big, bool write)
      : pdu_(pdu), end_(end), from_big_(from_big), to_big_(to_big), write_(write && from_big != to_big) {}

  AxDecodeError error() const { return error_; }
  std::size_t error_offset() const { return error_offset_; }

  // Returns nothing; the caller asks error() afterwards. The calls in each case follow the order
  // of the parts in the payload and need no checks in between, since a recorded error turns the
  // later ones into no-ops.
  void Walk(BYTE type, BYTE flags) {
    // The context precedes the parts that depend on the type, so it is checked and converted for
    // undefined types too.
    if (flags & kAxFlagNonDefaultContext) OctetString();
    switch (type) {
      case kAxPduOpen:
        Fixed(kAxOpenIdentifier);
        Oid();
        OctetString();
        break;
      case kAxPduClose:
        Fixed(kAxClosePayloadSize);
        break;
      case kAxPduRegister:
      case kAxPduUnregister: {
        // Read before Fixed moves pos_ past it. A nonzero value means that a 4-byte upper bound
        // follows the OID; 0 also stands in when the bytes are missing.
        BYTE range_sub_id =
            Have(4, AxDecodeError::kFieldBeyondPayload) ? pdu_[pos_ + kAxRegisterRangeSubId] : 0;
        Fixed(4);
        Oid();
        if (range_sub_id != 0) U32();
        break;
      }
      case kAxPduGet:
      case kAxPduGetNext:
        SearchRanges();
        break;
      case kAxPduGetBulk:
        U16();
        U16();
        SearchRanges();
        break;
      case kAxPduTestSet:
      case kAxPduNotify:
      case kAxPduIndexAllocate:
      case kAxPduIndexDeallocate:
        VarBinds();
        break;
      case kAxPduCommitSet:
      case kAxPduUndoSet:
      case kAxPduCleanupSet:
      case kAxPduPing:
        break;
      case kAxPduAddAgentCaps:
        Oid();
        OctetString();
        break;
      case kAxPduRemoveAgentCaps:
        Oid();
        break;
      case kAxPduResponse:
        U32();
        U16();
        U16();
        VarBinds();
        break;
      default:
        // A type the protocol does not define: its payload cannot be interpreted and is kept as it
        // came; the receiver answers the request with an error from its header alone.
        pos_ = end_;
        break;
    }
    // A Close payload of 8 bytes, for example, is used up after 4, so this fails at offset 24.
    if (error_ == AxDecodeError::kNone && pos_ != end_) Fail(AxDecodeError::kTrailingBytes);
  }

 private:
  // Keeps pos_ <= end_, so the unsigned subtraction cannot wrap. Adding n to pos_ instead could
  // overflow for a large n.
  bool Have(std::size_t n, AxDecodeError error) {
    if (error_ != AxDecodeError::kNone) return false;
    if (n > end_ - pos_) {
      Fail(error);
      return false;
    }
    return true;
  }

  // Keeps the first error and the position where it arose; pos_ must therefore still be at the
  // start of the faulty part.
  void Fail(AxDecodeError error) {
    if (error_ != AxDecodeError::kNone) return;
    error_ = error;
    error_offset_ = pos_;
  }

  // Skips parts made of single bytes or kept as they are, which have no byte order to change.
  void Fixed(std::size_t n) {
    if (Have(n, AxDecodeError::kFieldBeyondPayload)) pos_ += n;
  }

  void U16() {
    if (!Have(2, AxDecodeError::kFieldBeyondPayload)) return;
    if (write_) std::swap(pdu_[pos_], pdu_[pos_ + 1]);
    pos_ += 2;
  }

  // Returns the value as a number, taken before the bytes are rewritten, so OctetString can use
  // the length it has just converted. A 0 may also mean failure; only error_ tells them apart.
  DWORD U32Value(AxDecodeError error) {
    if (!Have(4, error)) return 0;
    BYTE* p = pdu_ + pos_;
    DWORD v = AxGetU32Ordered(p, from_big_);
    if (write_) AxPutU32Ordered(p, v, to_big_);
    pos_ += 4;
    return v;
  }

  void U32() { U32Value(AxDecodeError::kFieldBeyondPayload); }

  // Changing the order reverses all eight bytes, not two 4-byte halves: 01 02 .. 08 becomes 08 07
  // .. 01.
  void U64() {
    if (!Have(8, AxDecodeError::kFieldBeyondPayload)) return;
    if (write_) {
      BYTE* p = pdu_ + pos_;
      for (int i = 0; i < 4; ++i)
        std::swap(p[i], p[7 - i]);
    }
    pos_ += 8;
  }

  void Oid() {
    if (!Have(kAxOidHeaderSize, AxDecodeError::kOidBeyondPayload)) return;
    std::size_t count = pdu_[pos_ + kAxOidCount];
    if (count > kAxOidMaxSubIds) return Fail(AxDecodeError::kOidTooLong);
    // Checks the whole OID before moving, so a count that is too large is reported at the OID's
    // start and as an OID error. A count of 3 needs 4 + 12 = 16 bytes.
    if (!Have(kAxOidHeaderSize + 4 * count, AxDecodeError::kOidBeyondPayload)) return;
    pos_ += kAxOidHeaderSize;
    for (std::size_t i = 0; i < count; ++i)
      U32();
  }

  // The data follows the length and is padded to a multiple of 4: 5 characters take 8 bytes. The
  // data itself is never swapped.
  void OctetString() {
    std::size_t start = pos_;
    DWORD length = U32Value(AxDecodeError::kOctetStringBeyondPayload);
    if (error_ != AxDecodeError::kNone) return;
    if (AxPad4(length) > end_ - pos_) {
      // Puts the reported offset back on the length field; a length already rewritten stays
      // rewritten.
      pos_ = start;
      return Fail(AxDecodeError::kOctetStringBeyondPayload);
    }
    pos_ += static_cast<std::size_t>(AxPad4(length));
  }

  void VarBind() {
    if (!Have(kAxVarBindHeaderSize, AxDecodeError::kFieldBeyondPayload)) return;
    BYTE* p = pdu_ + pos_;
    // The type must be taken before U16 swaps its bytes, because it also selects the value's
    // layout below.
    WORD type = AxGetU16Ordered(p, from_big_);
    if (!AxIsKnownVarBindType(type)) return Fail(AxDecodeError::kUnknownVarBindType);
    U16();
    U16();
    Oid();
    switch (type) {
      case kAxInteger:
      case kAxCounter32:
      case kAxGauge32:
      case kAxTimeTicks:
        U32();
        break;
      case kAxCounter64:
        U64();
        break;
      case kAxObjectIdentifier:
        Oid();
        break;
      case kAxOctetString:
      case kAxIpAddress:
      case kAxOpaque:
        OctetString();
        break;
      default:  // Null and the three exceptions carry no data.
        break;
    }
  }

  // No count is sent, so the payload's end closes the list and an empty list is valid. Each pass
  // moves forward or sets an error, which ends the loop.
  void VarBinds() {
    while (error_ == AxDecodeError::kNone && pos_ < end_)
      VarBind();
  }

  // Ranges are pairs of start and end OIDs. If the payload stops after a start, the second Oid
  // call fails with kOidBeyondPayload.
  void SearchRanges() {
    while (error_ == AxDecodeError::kNone && pos_ < end_) {
      Oid();
      Oid();
    }
  }

  BYTE* pdu_;
  std::size_t pos_ = kAxHeaderSize;
  std::size_t end_;
  bool from_big_;
  bool to_big_;
  bool write_;
  AxDecodeError error_ = AxDecodeError::kNone;
  std::size_t error_offset_ = 0;
};

// Leaves the version, type and reserved bytes alone. h holds plain numbers, so big alone decides
// the order written.
void WriteHeader(BYTE* pdu, const AxDecodeResult& h, BYTE flags, bool big) {
  pdu[kAxHeaderFlags] = flags;
  AxPutU32Ordered(pdu + kAxHeaderSessionId, h.session_id, big);
  AxPutU32Ordered(pdu + kAxHeaderTransactionId, h.transaction_id, big);
  AxPutU32Ordered(pdu + kAxHeaderPacketId, h.packet_id, big);
  AxPutU32Ordered(pdu + kAxHeaderPayloadLength, h.payload_length, big);
}

// Reads and checks the header of the PDU at data (size bytes there). On success result.length
// is the PDU's length.
AxDecodeResult ReadHeader(const BYTE* data, std::size_t size) {
  AxDecodeResult r;
  if (size < kAxHeaderSize) {
    r.error = AxDecodeError::kTruncatedHeader;
    return r;
  }
  // All fields are filled in before any check, so a refused PDU can still be answered with its own
  // ids. The flags are a single byte and can be read before the byte order is known.
  r.header_read = true;
  r.type = data[kAxHeaderType];
  r.flags = data[kAxHeaderFlags];
  r.network_byte_order = (r.flags & kAxFlagNetworkByteOrder) != 0;
  r.session_id = AxGetU32Ordered(data + kAxHeaderSessionId, r.network_byte_order);
  r.transaction_id = AxGetU32Ordered(data + kAxHeaderTransactionId, r.network_byte_order);
  r.packet_id = AxGetU32Ordered(data + kAxHeaderPacketId, r.network_byte_order);
  r.payload_length = AxGetU32Ordered(data + kAxHeaderPayloadLength, r.network_byte_order);
  // Where size_t has 32 bits this sum can wrap: 20 + 4294967295 gives 19. The kPduTooLarge test
  // comes before length is used and catches that.
  std::size_t length = kAxHeaderSize + static_cast<std::size_t>(r.payload_length);
  if (data[kAxHeaderVersion] != kAxVersion) {
    r.error = AxDecodeError::kBadVersion;
    r.error_offset = kAxHeaderVersion;
  } else if (r.payload_length > kAxMaxPayloadLength) {
    r.error = AxDecodeError::kPduTooLarge;
    r.error_offset = kAxHeaderPayloadLength;
  } else if (length > size) {
    r.error = AxDecodeError::kPayloadBeyondData;
    r.error_offset = kAxHeaderPayloadLength;
  } else if (r.payload_length % 4 != 0) {
    r.error = AxDecodeError::kMisalignedPayload;
    r.error_offset = kAxHeaderPayloadLength;
  } else {
    r.length = length;
  }
  return r;
}

}  // namespace

// Returns string literals, which the caller must not free. A value outside the enumeration gets
// the last text.
const char* AxDecodeErrorText(AxDecodeError error) {
  switch (error) {
    case AxDecodeError::kNone:
      return "no error";
    case AxDecodeError::kTruncatedHeader:
      return "fewer bytes than a PDU header";
    case AxDecodeError::kBadVersion:
      return "unsupported protocol version";
    case AxDecodeError::kPduTooLarge:
      return "PDU larger than the 4080-byte PDU buffer";
    case AxDecodeError::kBufferTooSmall:
      return "PDU larger than the output buffer";
    case AxDecodeError::kPayloadBeyondData:
      return "payload length beyond the bytes received";
    case AxDecodeError::kMisalignedPayload:
      return "payload length not a multiple of 4";
    case AxDecodeError::kFieldBeyondPayload:
      return "payload field beyond the end of the payload";
    case AxDecodeError::kOidTooLong:
      return "object identifier with more than 128 sub-identifiers";
    case AxDecodeError::kOidBeyondPayload:
      return "object identifier beyond the end of the payload";
    case AxDecodeError::kOctetStringBeyondPayload:
      return "octet string beyond the end of the payload";
    case AxDecodeError::kUnknownVarBindType:
      return "variable binding of unknown type";
    case AxDecodeError::kTrailingBytes:
      return "payload length disagrees with the payload's contents";
  }
  return "unknown decode error";
}

AxDecodeResult AxDecodePdu(std::span<const BYTE> received, std::span<BYTE> out) {
  AxDecodeResult r = ReadHeader(received.data(), received.size());
  if (!r.ok()) return r;
  if (r.length > out.size()) {
    r.error = AxDecodeError::kBufferTooSmall;
    r.error_offset = kAxHeaderPayloadLength;
    // ReadHeader had already set the length; a failed result reports 0.
    r.length = 0;
    return r;
  }
  BYTE* pdu = out.data();
  // memmove, since out may overlap received; only the PDU's own bytes are copied.
  if (pdu != received.data()) std::memmove(pdu, received.data(), r.length);
  WriteHeader(pdu, r, static_cast<BYTE>(r.flags & ~kAxFlagNetworkByteOrder), false);
  // The header is already converted, so the walker relies on the values in r. r.flags still holds
  // the flags as received.
  PayloadWalker walker(pdu, r.length, r.network_byte_order, false, true);
  walker.Walk(r.type, r.flags);
  if (walker.error() != AxDecodeError::kNone) {
    r.error = walker.error();
    r.error_offset = walker.error_offset();
    r.length = 0;
  }
  return r;
}

AxDecodeResult AxCopyPdu(BYTE* destination, const BYTE* packet, std::size_t packet_size) {
  // Without this test the subtraction below would wrap to a huge size.
  if (packet_size < kAxPacketPduOffset) {
    AxDecodeResult r;
    r.error = AxDecodeError::kTruncatedHeader;
    return r;
  }
  return AxDecodePdu({packet + kAxPacketPduOffset, packet_size - kAxPacketPduOffset},
                     {destination, kAxPduBufferSize});
}

// pdu must point to a full buffer of kAxPduBufferSize bytes, as that is the size the header is
// checked against.
bool AxEncodeNetworkByteOrder(BYTE* pdu) {
  if (pdu[kAxHeaderFlags] & kAxFlagNetworkByteOrder) return false;
  AxDecodeResult r = ReadHeader(pdu, kAxPduBufferSize);
  if (!r.ok()) return false;
  // This first pass writes nothing, so a fault found halfway leaves the PDU as it was.
  PayloadWalker check(pdu, r.length, false, true, false);
  check.Walk(r.type, r.flags);
  if (check.error() != AxDecodeError::kNone) return false;
  // Needs no error check: it walks the same bytes with the same bounds as the pass before.
  PayloadWalker convert(pdu, r.length, false, true, true);
  convert.Walk(r.type, r.flags);
  WriteHeader(pdu, r, static_cast<BYTE>(r.flags | kAxFlagNetworkByteOrder), true);
  return true;
}

// The answer repeats the request's ids, so it needs a header that was read.
bool AxParseErrorAnswerable(const AxDecodeResult& result) {
  return !result.ok() && result.header_read && result.type != kAxPduResponse;
}

std::size_t AxPutParseErrorResponse(BYTE* buffer, const AxDecodeResult& request, DWORD sys_up_time) {
  AxPduInit(buffer, kAxPduResponse);
  AxPduSetSessionId(buffer, request.session_id);
  AxPduSetTransactionId(buffer, request.transaction_id);
  AxPduSetPacketId(buffer, request.packet_id);
  // Stores the 8-byte response header as the whole payload, giving a Response of 28 bytes.
  AxPduAddPayload(buffer, AxPutResponseHeader(AxPduPayload(buffer), sys_up_time, kAxParseError, 0));
  return AgentxPduLength(buffer);
}
