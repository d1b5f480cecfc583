// The host agent sub-service: the control block of the process, the worker thread with its commands and
// states, the SET items the host agent hands over, and the user trap. The host agent calls it through
// the library's exports (exports.cpp); tests call it directly.
//
// Commands are numbered: the caller resets the reply event, stores the word and its number, signals the
// command event and takes only the reply that carries its number, so that a reply that came after a
// caller gave up is never taken by the next command.
#pragma once

#include "dunmore/collection_pass.h"
#include "platform/base/types.h"
#include "platform/registry/registry.h"
#include "platform/snmpapi/snmpapi.h"

namespace dunmore {

// Commands of SubServiceControl.
constexpr WORD kCommandStart = 1;
constexpr WORD kCommandCollect = 2;
constexpr WORD kCommandPause = 3;
constexpr WORD kCommandStop = 4;
constexpr WORD kCommandPing = 5;

// SET items.
constexpr DWORD kItemUserTrap = 1120;
constexpr DWORD kItemRemoveClient = 1127;
constexpr DWORD kItemServerRole = 1142;
constexpr DWORD kItemServerRoleDetail = 1143;
constexpr std::size_t kServerRoleChars = 64;
constexpr std::size_t kServerRoleDetailChars = 512;

// SET results.
constexpr DWORD kSetDone = 0;
constexpr DWORD kSetRefused = 2;
constexpr DWORD kSetNotCollecting = 3;

constexpr DWORD kHandshakeWaitMs = 13000;
constexpr DWORD kUserTrapWaitMs = 20000;
constexpr DWORD kCpuSliceMs = 60000;
constexpr DWORD kFirstPeriodMs = 120000;
// The longest a stop waits for the worker to end after its handshake: a pass can be running.
constexpr DWORD kStopPassWaitMs = 120000;

// The subkey of the host agent's service key with "Timeout", and the "Debug" gate of some events.
inline constexpr WCHAR kAgentSubKey[] = u"dunmore";
inline constexpr WCHAR kTimeoutValue[] = u"Timeout";
inline constexpr WCHAR kDebugKey[] = u"SYSTEM\\CurrentControlSet\\Services\\KzMgServ\\Parameters";

DWORD SubServiceControl(WORD command, void* argument);
DWORD SubServiceSetData(DWORD item, ULONGLONG reserved, const AsnAny* value);
DWORD SendUserTrap(const char* text);

// `service_key` is the host agent's open service key; its "dunmore" subkey holds "Timeout".
DWORD StartHostAgent(HKEY service_key);
DWORD CommandHandshake(DWORD command);
// The stop command, then a bounded wait for the worker; once it has ended, the events, the thread
// handle and the lists are released. The handshake's result (or 0x84350809 when the worker did not end).
DWORD StopHostAgent();
// The library's unload: a running worker is stopped and waited for, so that no code of the library
// runs after it goes.
void DetachHostAgent();

// The data area of the process's agent (for tests).
HostDataArea& HostAgentDataForTesting();
// For tests: whether a worker thread exists, and its handle's end.
bool HostAgentWorkerRunning();
// For tests: what the worker of the process has done since the last start (waits begun, passes run,
// CPU samples written between passes).
struct WorkerCounts {
  unsigned waits = 0;
  unsigned passes = 0;
  unsigned cpu_samples = 0;
};
WorkerCounts HostAgentWorkerCounts();
// For tests: the "Debug" gate is read again.
void ResetSubServiceForTesting();

}  // namespace dunmore
