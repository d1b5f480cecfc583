// The health scalar mirrors: the processor's health scalars tornel.6.2 into the records of
// common/records/health.h. The five plain records are written in place; "LastCriticalErr" is read,
// changed in the asking mirror's own fields and written back by three mirrors (memory, NVDIMM and
// health failures, in that order of the refresh); the health-failures mirror then writes
// "SysBoardFruStatus", "PowerFailureSupported" and "InterlockFailureSupported", each only when
// answered. A transport failure writes nothing more. Each returns the status of its last request.
#pragma once

#include "ksb/mirror/agentx_requests.h"

DWORD MirrorCpr(AgentxRequester& requester);
DWORD MirrorThermalStatus(AgentxRequester& requester);
DWORD MirrorSysUtil(AgentxRequester& requester);
DWORD MirrorFtps(AgentxRequester& requester);
DWORD MirrorPowerMeter(AgentxRequester& requester);
DWORD MirrorMemoryCriticalErr(AgentxRequester& requester);
DWORD MirrorNvdimmCriticalErr(AgentxRequester& requester);
DWORD MirrorHealthFailures(AgentxRequester& requester);
