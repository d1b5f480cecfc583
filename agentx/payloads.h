// The fixed parts of the AgentX payloads, their sizes and their writers. Each writer puts its
// part at the payload position it is given and returns the bytes written, which the caller adds
// to the payload length (AxPduAddPayload).
#pragma once

#include <cstddef>

#include "agentx/byte_layout.h"
#include "platform/base/types.h"

// Open: u8 timeout, 3 reserved bytes, identifier OID, description octet string.
constexpr std::size_t kAxOpenTimeout = 0;
constexpr std::size_t kAxOpenIdentifier = 4;

// Close: u8 reason, 3 reserved bytes.
constexpr std::size_t kAxCloseReason = 0;
constexpr std::size_t kAxClosePayloadSize = 4;

// Register (and Unregister): u8 timeout (reserved in Unregister), u8 priority, u8 range
// sub-identifier, u8 reserved, subtree OID, then a u32 upper bound only when the range
// sub-identifier is not 0.
constexpr std::size_t kAxRegisterTimeout = 0;
constexpr std::size_t kAxRegisterPriority = 1;
constexpr std::size_t kAxRegisterRangeSubId = 2;
constexpr std::size_t kAxRegisterSubtree = 4;

// Response: u32 sysUpTime, u16 error status, u16 error index, then the bindings.
constexpr std::size_t kAxResponseSysUpTime = 0;
constexpr std::size_t kAxResponseError = 4;
constexpr std::size_t kAxResponseIndex = 6;
constexpr std::size_t kAxResponseVarBinds = 8;
constexpr std::size_t kAxResponseHeaderSize = 8;
static_assert(kAxResponseIndex + 2 == kAxResponseHeaderSize && kAxResponseVarBinds == kAxResponseHeaderSize);

// GetBulk: u16 non-repeaters, u16 max-repetitions, then the search ranges.
constexpr std::size_t kAxGetBulkNonRepeaters = 0;
constexpr std::size_t kAxGetBulkMaxRepetitions = 2;
constexpr std::size_t kAxGetBulkRanges = 4;
constexpr std::size_t kAxGetBulkHeaderSize = 4;

// Close reasons.
constexpr BYTE kAxCloseOther = 1;
constexpr BYTE kAxCloseParseError = 2;
constexpr BYTE kAxCloseProtocolError = 3;
constexpr BYTE kAxCloseTimeouts = 4;
constexpr BYTE kAxCloseShutdown = 5;
constexpr BYTE kAxCloseByManager = 6;

// Response error statuses (the SNMP ones that AgentX carries, then AgentX's own).
constexpr WORD kAxNoError = 0;
constexpr WORD kAxGenErr = 5;
constexpr WORD kAxOpenFailed = 256;
constexpr WORD kAxNotOpen = 257;
constexpr WORD kAxIndexWrongType = 258;
constexpr WORD kAxIndexAlreadyAllocated = 259;
constexpr WORD kAxIndexNoneAvailable = 260;
constexpr WORD kAxIndexNotAllocated = 261;
constexpr WORD kAxUnsupportedContext = 262;
constexpr WORD kAxDuplicateRegistration = 263;
constexpr WORD kAxUnknownRegistration = 264;
constexpr WORD kAxUnknownAgentCaps = 265;
constexpr WORD kAxParseError = 266;
constexpr WORD kAxRequestDenied = 267;
constexpr WORD kAxProcessingError = 268;

// 4 + identifier size + description octet-string size.
std::size_t AxOpenPayloadSize(const BYTE* payload);
// 4 + subtree size, + 4 when the range sub-identifier is not 0.
std::size_t AxRegisterPayloadSize(const BYTE* payload);

// Open payload: timeout in seconds, identifier OID (null: empty), description (null: empty).
std::size_t AxPutOpenPayload(BYTE* payload, BYTE timeout, const BYTE* identifier, const char* description);
// Close payload.
std::size_t AxPutClosePayload(BYTE* payload, BYTE reason);
// Register payload; the upper bound is written only when range_sub_id is not 0.
std::size_t AxPutRegisterPayload(BYTE* payload, BYTE timeout, BYTE priority, BYTE range_sub_id,
                                 const BYTE* subtree, DWORD upper_bound);
// The fixed part of a Response payload; the bindings follow at payload + kAxResponseVarBinds.
std::size_t AxPutResponseHeader(BYTE* payload, DWORD sys_up_time, WORD error_status, WORD error_index);

inline DWORD AxResponseSysUpTime(const BYTE* payload) {
  return AxGetU32(payload + kAxResponseSysUpTime);
}
inline WORD AxResponseError(const BYTE* payload) {
  return AxGetU16(payload + kAxResponseError);
}
inline WORD AxResponseIndex(const BYTE* payload) {
  return AxGetU16(payload + kAxResponseIndex);
}
