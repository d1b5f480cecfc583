// The server agent's entry points and its library entry.
#include <vector>

#include "agents/bexley/bexley.h"
#include "agents/framework/extension_agent.h"
#include "platform/loader/loader.h"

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

SNMP_EXTENSION_EXPORT BOOL SnmpExtensionInit(DWORD uptime_reference, HANDLE* trap_event,
                                             AsnObjectIdentifier* first_region) {
  return AgentInit(kBexleyAgent, g_bexley, uptime_reference, trap_event, first_region);
}

SNMP_EXTENSION_EXPORT BOOL SnmpExtensionInitEx(AsnObjectIdentifier* next_region) {
  return AgentInitEx(kBexleyAgent, g_bexley, next_region);
}

SNMP_EXTENSION_EXPORT BOOL SnmpExtensionQuery(BYTE request_type, SnmpVarBindList* varbinds,
                                              AsnInteger32* error_status, AsnInteger32* error_index) {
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

SNMP_EXTENSION_EXPORT BOOL SnmpExtensionTrap(AsnObjectIdentifier* enterprise, AsnInteger32* generic_trap,
                                             AsnInteger32* specific_trap, AsnTimeticks* time_stamp,
                                             SnmpVarBindList* varbinds) {
  return AgentTrap(enterprise, generic_trap, specific_trap, time_stamp, varbinds);
}

// Nothing at attach; at detach the scratch tree goes. Always TRUE.
SNMP_EXTENSION_EXPORT BOOL DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_DETACH) DetachServerAgent();
  return TRUE;
}
