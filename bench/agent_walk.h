// For benchmarks: a GETNEXT walk of one subtree through an agent's query entry, one varbind a request,
// as the SNMP service walks a table for a manager, and a scalar's GET through the same entry.
#pragma once

#include <benchmark/benchmark.h>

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

// One GET of `name` through `query` per iteration, as the SNMP service asks for a scalar: the answer
// must be noError and, when `check` is given, satisfy it. Skips when the agent did not start.
inline void GetEachIteration(benchmark::State& state, PFNSNMPEXTENSIONQUERY query, std::vector<UINT> name,
                             bool (*check)(const AsnAny& value) = nullptr) {
  if (query == nullptr) {
    state.SkipWithError("the agent did not start");
    return;
  }
  AsnObjectIdentifier view{static_cast<UINT>(name.size()), name.data()};
  for (auto _ : state) {
    SnmpVarBind bind{};
    SnmpUtilOidCpy(&bind.name, &view);
    SnmpVarBindList list{&bind, 1};
    AsnInteger32 status = 0;
    AsnInteger32 index = 0;
    query(SNMP_PDU_GET, &list, &status, &index);
    benchmark::DoNotOptimize(bind.value.asnValue.number);
    if (status != 0 || (check != nullptr && !check(bind.value))) state.SkipWithError("GET failed");
    SnmpUtilVarBindFree(&bind);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace agent_bench
