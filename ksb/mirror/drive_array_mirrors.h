// The drive-array mirrors: the processor's tables of group tornel.3 into the records of
// common/records/drive_array.h. Each returns the status of its walk.
#pragma once

#include "ksb/mirror/agentx_requests.h"

DWORD MirrorDaControllerTable(AgentxRequester& requester);
DWORD MirrorDaAcceleratorTable(AgentxRequester& requester);
DWORD MirrorDaLogicalDriveTable(AgentxRequester& requester);
DWORD MirrorDaSpareDriveTable(AgentxRequester& requester);
DWORD MirrorDaPhysicalDriveTable(AgentxRequester& requester);
