// AgentX search ranges in place: the start OID (its include byte 1 when the start itself may be
// returned), then the end OID (empty: no upper bound).
#pragma once

#include <cstddef>

#include "agentx/oid.h"
#include "platform/base/types.h"

inline const BYTE* AxSearchRangeStart(const BYTE* range) {
  return range;
}
inline const BYTE* AxSearchRangeEnd(const BYTE* range) {
  return AxOidNext(range);
}
inline BYTE* AxSearchRangeEnd(BYTE* range) {
  return AxOidNext(range);
}

inline std::size_t AxSearchRangeSize(const BYTE* range) {
  return AxOidSize(range) + AxOidSize(AxSearchRangeEnd(range));
}
inline const BYTE* AxSearchRangeNext(const BYTE* range) {
  return range + AxSearchRangeSize(range);
}
inline BYTE* AxSearchRangeNext(BYTE* range) {
  return range + AxSearchRangeSize(range);
}
