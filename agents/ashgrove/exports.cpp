// The NIC agent's entry points and its library entry.
#include "agents/ashgrove/ashgrove.h"
#include "agents/framework/extension_agent.h"
#include "platform/loader/loader.h"

SNMP_EXTENSION_EXPORT BOOL SnmpExtensionInit(DWORD uptime_reference, HANDLE* trap_event,
                                             AsnObjectIdentifier* first_region) {
  return AshgroveInit(uptime_reference, trap_event, first_region);
}

SNMP_EXTENSION_EXPORT BOOL SnmpExtensionQuery(BYTE request_type, SnmpVarBindList* varbinds,
                                              AsnInteger32* error_status, AsnInteger32* error_index) {
  return AshgroveQuery(request_type, varbinds, error_status, error_index);
}

SNMP_EXTENSION_EXPORT BOOL SnmpExtensionTrap(AsnObjectIdentifier* enterprise, AsnInteger32* generic_trap,
                                             AsnInteger32* specific_trap, AsnTimeticks* time_stamp,
                                             SnmpVarBindList* varbinds) {
  return AgentTrap(enterprise, generic_trap, specific_trap, time_stamp, varbinds);
}

// Thread notifications are not wanted. At unload the tables' rows go with the library. Always TRUE.
SNMP_EXTENSION_EXPORT BOOL DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_DETACH) ReleaseNicTables();
  return TRUE;
}
