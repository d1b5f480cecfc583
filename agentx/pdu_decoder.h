// Checking and normalising AgentX PDUs that arrive from a peer.
//
// A received PDU is never walked as it came: AxDecodePdu checks its header against the bytes
// really received and the PDU buffer, walks every part of its payload (context, OIDs, octet
// strings, bindings, search ranges) against the payload's end, and writes it, in our own
// little-endian form with NETWORK_BYTE_ORDER clear, into the caller's buffer. Only a PDU that
// decoded cleanly may then be read with the in-place functions of pdu.h, oid.h, varbind.h and
// search_range.h, which trust what they are given.
//
// The header is always checked (version 1, payload length a multiple of 4, within the bytes
// received and the buffer). A PDU of a type the protocol does not define decodes with its header
// converted and its payload kept as it came, so that the receiver can still answer it with an error.
#pragma once

#include <cstddef>
#include <span>

#include "platform/base/types.h"

enum class AxDecodeError : BYTE {
  kNone = 0,
  kTruncatedHeader,           // fewer than 20 bytes: nothing of the header is known
  kBadVersion,                // version other than 1
  kPduTooLarge,               // header + payload beyond the 4080-byte PDU buffer
  kBufferTooSmall,            // the PDU does not fit the caller's output buffer
  kPayloadBeyondData,         // payload length beyond the bytes received
  kMisalignedPayload,         // payload length not a multiple of 4
  kFieldBeyondPayload,        // a fixed payload field runs past the payload's end
  kOidTooLong,                // an OID with more than 128 sub-identifiers
  kOidBeyondPayload,          // an OID's sub-identifiers run past the payload's end
  kOctetStringBeyondPayload,  // an octet string (or the context) runs past the payload's end
  kUnknownVarBindType,        // a binding of a type the protocol does not define
  kTrailingBytes,             // the payload's parts end before the payload length does
};

// What AxDecodePdu found. The header fields are valid whenever header_read is set, also on
// failure, so that the caller can answer a malformed request with parseError.
struct AxDecodeResult {
  AxDecodeError error = AxDecodeError::kNone;
  bool header_read = false;
  bool network_byte_order = false;  // the peer sent the PDU in network byte order
  BYTE type = 0;
  BYTE flags = 0;  // as received
  DWORD session_id = 0;
  DWORD transaction_id = 0;
  DWORD packet_id = 0;
  DWORD payload_length = 0;
  std::size_t length = 0;        // bytes the PDU occupies, header included (when decoded)
  std::size_t error_offset = 0;  // offset in the PDU of the part found faulty

  bool ok() const { return error == AxDecodeError::kNone; }
};

// A short English text for the error ("payload length beyond the bytes received", ...).
const char* AxDecodeErrorText(AxDecodeError error);

// Checks the PDU at the start of received (bytes after the PDU's own length are ignored) and
// writes it, little-endian with NETWORK_BYTE_ORDER cleared, into out. out may be the same memory
// as received. On failure out holds nothing usable.
AxDecodeResult AxDecodePdu(std::span<const BYTE> received, std::span<BYTE> out);

// Offset of the PDU in a received channel packet (behind the packet header, status and length).
constexpr std::size_t kAxPacketPduOffset = 16;

// Copies the PDU of a received channel packet (packet_size bytes, as received) into a PDU buffer
// of kAxPduBufferSize bytes, checked and normalised as AxDecodePdu does.
AxDecodeResult AxCopyPdu(BYTE* destination, const BYTE* packet, std::size_t packet_size);

// Turns a well-formed PDU of ours (little-endian) into network byte order in place and sets
// NETWORK_BYTE_ORDER. False, with the PDU unchanged, when the PDU is not well-formed.
bool AxEncodeNetworkByteOrder(BYTE* pdu);

// True when a PDU that failed to decode may be answered with a parseError Response: its header
// was read and it is not itself a Response.
bool AxParseErrorAnswerable(const AxDecodeResult& result);

// Builds, in a PDU buffer of kAxPduBufferSize bytes, the Response that answers a malformed
// request with parseError: the request's session, transaction and packet ids, error index 0,
// no bindings. Returns the Response's length.
std::size_t AxPutParseErrorResponse(BYTE* buffer, const AxDecodeResult& request, DWORD sys_up_time);
