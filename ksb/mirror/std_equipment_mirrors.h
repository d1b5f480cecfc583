// The standard-equipment mirrors: the processor's group tornel.1 into the records of
// common/records/std_equipment.h. Each returns the status of its last request.
#pragma once

#include "ksb/mirror/agentx_requests.h"

DWORD MirrorCpuStatus(AgentxRequester& requester);
DWORD MirrorCpuTable(AgentxRequester& requester);
DWORD MirrorCacheTable(AgentxRequester& requester);
DWORD MirrorMemory(AgentxRequester& requester);
DWORD MirrorSysRom(AgentxRequester& requester);
