// The AgentX PDU header and the in-place functions that find a PDU's context and payload.
//
// A PDU lives in a flat buffer of kAxPduBufferSize bytes: the 20-byte header, then the payload
// (an optional context octet string first). Our own PDUs are little-endian with the
// NETWORK_BYTE_ORDER flag clear. These functions trust the buffer: a PDU that arrived from a peer
// goes through AxDecodePdu (pdu_decoder.h) first, which checks it and brings it into this form.
#pragma once

#include <cstddef>

#include "agentx/byte_layout.h"
#include "platform/base/types.h"

// Size of every PDU buffer, header included.
constexpr std::size_t kAxPduBufferSize = 4080;

// Header layout.
constexpr std::size_t kAxHeaderVersion = 0;         // u8, always 1
constexpr std::size_t kAxHeaderType = 1;            // u8
constexpr std::size_t kAxHeaderFlags = 2;           // u8
constexpr std::size_t kAxHeaderReserved = 3;        // u8
constexpr std::size_t kAxHeaderSessionId = 4;       // u32
constexpr std::size_t kAxHeaderTransactionId = 8;   // u32
constexpr std::size_t kAxHeaderPacketId = 12;       // u32
constexpr std::size_t kAxHeaderPayloadLength = 16;  // u32: bytes after the header
constexpr std::size_t kAxHeaderSize = 20;
static_assert(kAxHeaderPayloadLength + 4 == kAxHeaderSize, "the header ends with the payload length");

// The largest payload a PDU buffer can hold.
constexpr std::size_t kAxMaxPayloadLength = kAxPduBufferSize - kAxHeaderSize;

constexpr BYTE kAxVersion = 1;

// PDU types.
constexpr BYTE kAxPduOpen = 1;
constexpr BYTE kAxPduClose = 2;
constexpr BYTE kAxPduRegister = 3;
constexpr BYTE kAxPduUnregister = 4;
constexpr BYTE kAxPduGet = 5;
constexpr BYTE kAxPduGetNext = 6;
constexpr BYTE kAxPduGetBulk = 7;
constexpr BYTE kAxPduTestSet = 8;
constexpr BYTE kAxPduCommitSet = 9;
constexpr BYTE kAxPduUndoSet = 10;
constexpr BYTE kAxPduCleanupSet = 11;
constexpr BYTE kAxPduNotify = 12;
constexpr BYTE kAxPduPing = 13;
constexpr BYTE kAxPduIndexAllocate = 14;
constexpr BYTE kAxPduIndexDeallocate = 15;
constexpr BYTE kAxPduAddAgentCaps = 16;
constexpr BYTE kAxPduRemoveAgentCaps = 17;
constexpr BYTE kAxPduResponse = 18;

// Header flags.
constexpr BYTE kAxFlagInstanceRegistration = 0x01;
constexpr BYTE kAxFlagNewIndex = 0x02;
constexpr BYTE kAxFlagAnyIndex = 0x04;
constexpr BYTE kAxFlagNonDefaultContext = 0x08;
constexpr BYTE kAxFlagNetworkByteOrder = 0x10;

// Clears the whole buffer (kAxPduBufferSize bytes) and writes version 1 and the type.
BYTE* AxPduInit(BYTE* buffer, BYTE type);

// The number of bytes the PDU occupies: payload length + 20 (computed without wrapping).
std::size_t AgentxPduLength(const BYTE* pdu);

inline BYTE AxPduVersion(const BYTE* pdu) {
  return pdu[kAxHeaderVersion];
}
inline BYTE AxPduType(const BYTE* pdu) {
  return pdu[kAxHeaderType];
}
inline BYTE AxPduFlags(const BYTE* pdu) {
  return pdu[kAxHeaderFlags];
}
inline DWORD AxPduSessionId(const BYTE* pdu) {
  return AxGetU32(pdu + kAxHeaderSessionId);
}
inline DWORD AxPduTransactionId(const BYTE* pdu) {
  return AxGetU32(pdu + kAxHeaderTransactionId);
}
inline DWORD AxPduPacketId(const BYTE* pdu) {
  return AxGetU32(pdu + kAxHeaderPacketId);
}
inline DWORD AxPduPayloadLength(const BYTE* pdu) {
  return AxGetU32(pdu + kAxHeaderPayloadLength);
}

inline void AxPduSetFlags(BYTE* pdu, BYTE flags) {
  pdu[kAxHeaderFlags] = flags;
}
inline void AxPduSetSessionId(BYTE* pdu, DWORD id) {
  AxPutU32(pdu + kAxHeaderSessionId, id);
}
inline void AxPduSetTransactionId(BYTE* pdu, DWORD id) {
  AxPutU32(pdu + kAxHeaderTransactionId, id);
}
inline void AxPduSetPacketId(BYTE* pdu, DWORD id) {
  AxPutU32(pdu + kAxHeaderPacketId, id);
}
inline void AxPduSetPayloadLength(BYTE* pdu, DWORD n) {
  AxPutU32(pdu + kAxHeaderPayloadLength, n);
}

// Adds the size of a payload part, once it is written, to the payload length.
inline void AxPduAddPayload(BYTE* pdu, std::size_t part_size) {
  AxPduSetPayloadLength(pdu, AxPduPayloadLength(pdu) + static_cast<DWORD>(part_size));
}

// The context octet string when NON_DEFAULT_CONTEXT is set, else null.
const BYTE* AxPduContext(const BYTE* pdu);
inline BYTE* AxPduContext(BYTE* pdu) {
  return const_cast<BYTE*>(AxPduContext(static_cast<const BYTE*>(pdu)));
}

// The payload proper: after the context when there is one, else right after the header.
const BYTE* AxPduPayload(const BYTE* pdu);
inline BYTE* AxPduPayload(BYTE* pdu) {
  return const_cast<BYTE*>(AxPduPayload(static_cast<const BYTE*>(pdu)));
}

// The payload length less the context's size when there is a context (0 rather than a wrapped
// value should the context claim more than the payload holds).
std::size_t AxPduPayloadSize(const BYTE* pdu);

// The bytes still free in the PDU's kAxPduBufferSize-byte buffer behind its payload; a builder
// checks a part's size against it before writing the part.
inline std::size_t AxPduRoom(const BYTE* pdu) {
  std::size_t used = AgentxPduLength(pdu);
  return used < kAxPduBufferSize ? kAxPduBufferSize - used : 0;
}

// The position just past the PDU's payload.
inline const BYTE* AxPduPayloadEnd(const BYTE* pdu) {
  return pdu + AgentxPduLength(pdu);
}
