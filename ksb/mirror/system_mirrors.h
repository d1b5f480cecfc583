// The system-information mirrors: the processor's group tornel.2 into the records of
// common/records/system_info.h. Each returns the status of its last request.
#pragma once

#include "ksb/mirror/agentx_requests.h"

// "Security" and "SystemBoard".
DWORD MirrorSecurityAndBoard(AgentxRequester& requester);
DWORD MirrorVirSystemTable(AgentxRequester& requester);
DWORD MirrorRackEnclosure(AgentxRequester& requester);
