// For benchmarks: a GETNEXT walk of one subtree through an agent's query entry, one varbind a request,
// as the SNMP service walks a table for a manager.
#pragma once

#include <cstdint>
#include <vector>

#include "agents/framework/extension_agent.h"

namespace agent_bench {

// The objects that a walk of `subtree` finds; `before_each`, when given, runs before every request.
inline std::int64_t WalkSubtree(PFNSNMPEXTENSIONQUERY query, const std::vector<UINT>& subtree,
                                void (*before_each)() = nullptr) {
  AsnObjectIdentifier view{static_cast<UINT>(subtree.size()), const_cast<UINT*>(subtree.data())};
  SnmpVarBind bind{};
  SnmpUtilOidCpy(&bind.name, &view);
  SnmpVarBindList list{&bind, 1};
  std::int64_t objects = 0;
  for (;;) {
    if (before_each != nullptr) before_each();
    AsnInteger32 status = 0;
    AsnInteger32 index = 0;
    query(SNMP_PDU_GETNEXT, &list, &status, &index);
    if (status != 0 || SnmpUtilOidNCmp(&bind.name, &view, view.idLength) != 0) break;
    ++objects;
  }
  SnmpUtilVarBindFree(&bind);
  return objects;
}

}  // namespace agent_bench
