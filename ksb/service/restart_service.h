// Restarting a Windows service at the bridge service's stop (the SNMP service, so that it unloads the
// extension agents and comes back without them).
#pragma once

#include <functional>

#include "platform/base/types.h"

constexpr DWORD kRestartStopWaitMs = 120000;
constexpr DWORD kRestartPollMs = 100;

// Stops the service `name` when it runs and accepts STOP, waits for STOPPED (polling every 100 ms,
// at most 120000 ms) and starts it again, also after the time-out. 0, or 1460 (ERROR_TIMEOUT) when
// the stop did not finish in time. Nothing for an empty or null name, or a service that can't be
// opened, or one that is not running. `progress` (may be empty) is called at every poll.
DWORD RestartWindowsService(const char* name, const std::function<void()>& progress = {});
