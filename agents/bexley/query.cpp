// The server agent's request dispatch: names at or before the root go to the first served group.
#include "agents/bexley/bexley.h"

namespace {

// A name at or before the root belongs to the first served group and is renamed to its OID before
// the engine sees it; a name under the root goes by its arc. False when memory runs out.
bool RenameToFirstServedGroup(SnmpVarBind& varbind) {
  AsnObjectIdentifier root{kTornelRootLength, const_cast<UINT*>(kTornelRoot)};
  if (varbind.name.idLength != 0 && varbind.name.ids == nullptr) return true;  // refused by the dispatch
  if (SnmpUtilOidCmp(&varbind.name, &root) > 0) return true;
  for (UINT g = 1; g < kBexleyGroupCount; ++g) {
    if (g_bexley_groups[g].state != kMibGroupServed) continue;
    AsnObjectIdentifier renamed{};
    if (SnmpUtilOidCpy(&renamed, &g_bexley_groups[g].oid) != SNMPAPI_NOERROR) return false;
    SnmpUtilOidFree(&varbind.name);
    varbind.name = renamed;
    return true;
  }
  return true;
}

}  // namespace

BOOL BexleyQuery(BYTE request_type, SnmpVarBindList* varbinds, AsnInteger32* error_status,
                 AsnInteger32* error_index) {
  const UINT count = varbinds != nullptr && varbinds->list != nullptr ? varbinds->len : 0;
  for (UINT i = 0; i < count; ++i) {
    if (!RenameToFirstServedGroup(varbinds->list[i])) {
      if (error_status != nullptr) *error_status = SNMP_ERRORSTATUS_GENERR;
      if (error_index != nullptr) *error_index = static_cast<AsnInteger32>(i + 1);
      return TRUE;
    }
  }
  return AgentQuery(kBexleyAgent, g_bexley, request_type, varbinds, error_status, error_index);
}
