// For tests and fuzz targets: walks a decoded PDU with the same unchecked in-place functions that
// the session and the sub-agent use, and tells whether every part they step over lies inside the
// PDU and the walk ends exactly at the payload's end. A PDU that AxDecodePdu accepted must pass.
#pragma once

#include <cstddef>

#include "agentx/octet_string.h"
#include "agentx/oid.h"
#include "agentx/payloads.h"
#include "agentx/pdu.h"
#include "agentx/search_range.h"
#include "agentx/varbind.h"

inline bool AxWalkDecodedPdu(const BYTE* pdu, std::size_t length) {
  if (length < kAxHeaderSize || AgentxPduLength(pdu) != length) return false;
  const BYTE* end = pdu + length;
  if (const BYTE* context = AxPduContext(pdu); context && AxOctetStringNext(context) > end) return false;
  const BYTE* p = AxPduPayload(pdu);
  if (p + AxPduPayloadSize(pdu) != end) return false;
  auto oid_ok = [&](const BYTE* oid) { return oid + kAxOidHeaderSize <= end && AxOidNext(oid) <= end; };
  auto walk_bindings = [&](const BYTE* b) {
    while (b < end) {
      if (b + kAxVarBindHeaderSize > end || !oid_ok(AxVarBindName(b))) return false;
      if (AxVarBindNext(b) > end) return false;
      b = AxVarBindNext(b);
    }
    return b == end;
  };
  auto walk_ranges = [&](const BYTE* r) {
    while (r < end) {
      if (!oid_ok(r) || AxOidCount(r) > kAxOidMaxSubIds || !oid_ok(AxSearchRangeEnd(r))) return false;
      r = AxSearchRangeNext(r);
    }
    return r == end;
  };
  switch (AxPduType(pdu)) {
    case kAxPduGet:
    case kAxPduGetNext:
      return walk_ranges(p);
    case kAxPduGetBulk:
      return p + kAxGetBulkHeaderSize <= end && walk_ranges(p + kAxGetBulkRanges);
    case kAxPduTestSet:
    case kAxPduNotify:
    case kAxPduIndexAllocate:
    case kAxPduIndexDeallocate:
      return walk_bindings(p);
    case kAxPduResponse:
      return p + kAxResponseHeaderSize <= end && walk_bindings(p + kAxResponseVarBinds);
    case kAxPduOpen:
      return p + kAxOpenIdentifier <= end && oid_ok(p + kAxOpenIdentifier) &&
             AxOidNext(p + kAxOpenIdentifier) + kAxOctetStringHeaderSize <= end &&
             p + AxOpenPayloadSize(p) == end;
    case kAxPduRegister:
    case kAxPduUnregister:
      return p + kAxRegisterSubtree <= end && oid_ok(p + kAxRegisterSubtree) &&
             p + AxRegisterPayloadSize(p) == end;
    default:
      return true;
  }
}
