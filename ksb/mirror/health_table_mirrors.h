// The health table mirrors: the processor's ten health tables under tornel.6.2 into the row records of
// common/records/health.h. A failed walk leaves the table's key as it is. Each returns the walk's
// status.
#pragma once

#include "ksb/mirror/agentx_requests.h"

DWORD MirrorPowerSupplyTable(AgentxRequester& requester);
DWORD MirrorRedundantFanTable(AgentxRequester& requester);
DWORD MirrorTemperatureTable(AgentxRequester& requester);
DWORD MirrorEventLogTable(AgentxRequester& requester);
DWORD MirrorMemBoardTable(AgentxRequester& requester);
DWORD MirrorMemModuleTable(AgentxRequester& requester);
DWORD MirrorSysBatteryTable(AgentxRequester& requester);
DWORD MirrorPowerFailureTable(AgentxRequester& requester);
DWORD MirrorInterlockFailureTable(AgentxRequester& requester);
DWORD MirrorNvdimmTable(AgentxRequester& requester);
