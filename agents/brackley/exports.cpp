// The iSCSI agent's entry points and its library entry.
#include "agents/brackley/brackley.h"
#include "agents/framework/extension_agent.h"
#include "platform/loader/loader.h"

SNMP_EXTENSION_EXPORT BOOL SnmpExtensionInit(DWORD uptime_reference, HANDLE* trap_event,
                                             AsnObjectIdentifier* first_region) {
  return BrackleyInit(uptime_reference, trap_event, first_region);
}

// The agent registers its one region at Init.
SNMP_EXTENSION_EXPORT BOOL SnmpExtensionInitEx(AsnObjectIdentifier* /*next_region*/) {
  return FALSE;
}

SNMP_EXTENSION_EXPORT BOOL SnmpExtensionQuery(BYTE request_type, SnmpVarBindList* varbinds,
                                              AsnInteger32* error_status, AsnInteger32* error_index) {
  return BrackleyQuery(request_type, varbinds, error_status, error_index);
}

// No traps: the event handed out at Init is never set.
SNMP_EXTENSION_EXPORT BOOL SnmpExtensionTrap(AsnObjectIdentifier* /*enterprise*/,
                                             AsnInteger32* /*generic_trap*/, AsnInteger32* /*specific_trap*/,
                                             AsnTimeticks* /*time_stamp*/, SnmpVarBindList* /*varbinds*/) {
  return FALSE;
}

// At unload the tables' rows go with the library. Always TRUE.
SNMP_EXTENSION_EXPORT BOOL DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_DETACH) FreeIscsiRows();
  return TRUE;
}
