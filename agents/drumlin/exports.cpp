// The storage agent's entry points.
#include "agents/drumlin/drumlin.h"
#include "agents/framework/extension_agent.h"

// Exports the four functions the SNMP service calls and forwards them to the shared framework.
// Init, InitEx and Query all pass the same description and the same g_drumlin, so Init must
// succeed first: the others work on the state it leaves.
SNMP_EXTENSION_EXPORT BOOL SnmpExtensionInit(DWORD uptime_reference, HANDLE* trap_event,
                                             AsnObjectIdentifier* first_region) {
  return AgentInit(kDrumlinAgent, g_drumlin, uptime_reference, trap_event, first_region);
}

SNMP_EXTENSION_EXPORT BOOL SnmpExtensionInitEx(AsnObjectIdentifier* next_region) {
  return AgentInitEx(kDrumlinAgent, g_drumlin, next_region);
}

SNMP_EXTENSION_EXPORT BOOL SnmpExtensionQuery(BYTE request_type, SnmpVarBindList* varbinds,
                                              AsnInteger32* error_status, AsnInteger32* error_index) {
  return AgentQuery(kDrumlinAgent, g_drumlin, request_type, varbinds, error_status, error_index);
}

// Takes neither the description nor the state, so its answer cannot depend on this agent's groups.
SNMP_EXTENSION_EXPORT BOOL SnmpExtensionTrap(AsnObjectIdentifier* enterprise, AsnInteger32* generic_trap,
                                             AsnInteger32* specific_trap, AsnTimeticks* time_stamp,
                                             SnmpVarBindList* varbinds) {
  return AgentTrap(enterprise, generic_trap, specific_trap, time_stamp, varbinds);
}
