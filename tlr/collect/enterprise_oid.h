// OIDs under the enterprise root `tornel` (1.3.6.1.4.1.N, N a build constant).
#pragma once

#include <initializer_list>

#include "platform/base/types.h"
#include "tlr/mib/mib_oid.h"
#include "tornel_config.h"

// tornel followed by `arcs`.
inline MIBOID TornelOid(std::initializer_list<UINT> arcs) {
  MIBOID oid{1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE};
  for (UINT arc : arcs)
    oid.Append(arc);
  return oid;
}
