// The iSCSI agent's start and request dispatch: the framework's Init with the iSCSI group enabled,
// and every request's name handed to the one iSCSI group when it lies before or inside tornel.169.
#include "agents/brackley/brackley.h"
#include "platform/base/errors.h"
#include "platform/registry/registry.h"

UINT EnableIscsiGroup() {
  // The group key is opened and closed again; whether it opened changes nothing.
  HKEY group_key = nullptr;
  if (kBrackleyAgent.open_key(kIscsiGroupKeyIndex, &group_key) == ERROR_SUCCESS && group_key != nullptr)
    RegCloseKey(group_key);
  g_brackley_groups[kIscsiGroup].state = kMibGroupServed;
  return 0;
}

UINT InitMibGroups() {
  return InitServedGroups(kBrackleyAgent, g_brackley);
}

long ChooseIscsiGroup(const AsnObjectIdentifier& name) {
  const AsnObjectIdentifier& group = g_brackley_groups[kIscsiGroup].oid;
  if (SnmpUtilOidCmp(&name, &group) < 0 || SnmpUtilOidNCmp(&name, &group, group.idLength) == 0)
    return kIscsiGroup;
  return -1;
}

BOOL BrackleyInit(DWORD uptime_reference, HANDLE* trap_event, AsnObjectIdentifier* first_region) {
  return AgentInit(kBrackleyAgent, g_brackley, uptime_reference, trap_event, first_region);
}

BOOL BrackleyQuery(BYTE request_type, SnmpVarBindList* varbinds, AsnInteger32* error_status,
                   AsnInteger32* error_index) {
  RestartGroupsWhenAsked(kBrackleyAgent.open_key, InitMibGroups);
  return AgentQueryChoosing(kBrackleyAgent, g_brackley, ChooseIscsiGroup, request_type, varbinds,
                            error_status, error_index);
}
