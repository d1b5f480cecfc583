/*
 * Writes and measures the fixed payload parts. The writers chain through end pointers: each OID or
 * string writer returns where the next part starts, and the last end less the payload start is the
 * size returned. The size functions find the same total from a payload already written.
 */
#include "agentx/payloads.h"

#include "agentx/octet_string.h"
#include "agentx/oid.h"

std::size_t AxOpenPayloadSize(const BYTE* payload) {
  const BYTE* identifier = payload + kAxOpenIdentifier;
  // The description has no fixed offset; it starts where the identifier ends, so that OID's count
  // must be right.
  return kAxOpenIdentifier + AxOidSize(identifier) + AxOctetStringSize(AxOidNext(identifier));
}

std::size_t AxRegisterPayloadSize(const BYTE* payload) {
  std::size_t size = kAxRegisterSubtree + AxOidSize(payload + kAxRegisterSubtree);
  if (payload[kAxRegisterRangeSubId] != 0) size += 4;
  return size;
}

std::size_t AxPutOpenPayload(BYTE* payload, BYTE timeout, const BYTE* identifier, const char* description) {
  payload[kAxOpenTimeout] = timeout;
  payload[1] = payload[2] = payload[3] = 0;
  BYTE* end = AxPutOctetString(AxCopyOid(payload + kAxOpenIdentifier, identifier), description);
  return static_cast<std::size_t>(end - payload);
}

std::size_t AxPutClosePayload(BYTE* payload, BYTE reason) {
  // Zeroes the reserved bytes and the reason byte together, so the reason has to be stored
  // afterwards.
  AxPutU32(payload, 0);
  payload[kAxCloseReason] = reason;
  return kAxClosePayloadSize;
}

std::size_t AxPutRegisterPayload(BYTE* payload, BYTE timeout, BYTE priority, BYTE range_sub_id,
                                 const BYTE* subtree, DWORD upper_bound) {
  payload[kAxRegisterTimeout] = timeout;
  payload[kAxRegisterPriority] = priority;
  payload[kAxRegisterRangeSubId] = range_sub_id;
  payload[3] = 0;
  BYTE* end = AxCopyOid(payload + kAxRegisterSubtree, subtree);
  if (range_sub_id != 0) {
    AxPutU32(end, upper_bound);
    end += 4;
  }
  return static_cast<std::size_t>(end - payload);
}

std::size_t AxPutResponseHeader(BYTE* payload, DWORD sys_up_time, WORD error_status, WORD error_index) {
  AxPutU32(payload + kAxResponseSysUpTime, sys_up_time);
  AxPutU16(payload + kAxResponseError, error_status);
  AxPutU16(payload + kAxResponseIndex, error_index);
  return kAxResponseHeaderSize;
}
