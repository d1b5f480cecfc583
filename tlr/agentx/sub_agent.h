// The service's AgentX sub-agent: the transport, the session and the "AgentX" thread that keeps the
// session open and answers the master's requests.
#pragma once

#include "platform/base/types.h"

class MIBTREE;
class AXSESSION_TLR;

// Session description sent in Open.
inline constexpr char kSubAgentDescription[] = "TLR Windows AgentX sub-agent";
// Wait after a failed Open before the next attempt.
constexpr DWORD kAgentXRetryMs = 15000;

// The tree the session answers from. Set it before AgentXStart.
void SetAgentXLiveTree(MIBTREE* live);

// With EnableAgentX 0: 1 and nothing else. Otherwise creates the transport and the session, starts the
// "AgentX" thread and the trap thread; 1 on success, 0 on failure (with everything made undone).
int AgentXStart();
// Stops the trap thread and the "AgentX" thread, then destroys the session (closing it) and the transport.
void AgentXStop();

// The running session (null when none), for tests and diagnostics.
AXSESSION_TLR* AgentXSession();
