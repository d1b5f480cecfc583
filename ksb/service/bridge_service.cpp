/*
 * Runs the bridge as a Windows service: the main function reports RUNNING, registers the extension
 * agents, makes the store keys and stays in the poll loop until the control handler signals its
 * events. The handler carries out the whole stop sequence and reports STOPPED itself. Both report
 * through one status record guarded by a mutex.
 */
#include "ksb/service/bridge_service.h"

#include <atomic>
#include <mutex>

#include "ksb/service/console_lines.h"
#include "ksb/service/mib_store_steps.h"
#include "ksb/service/poll_loop.h"
#include "ksb/service/restart_service.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"

namespace {

// The status record and the stop event; the handler runs on the dispatcher's thread.
std::mutex g_status_mutex;
SERVICE_STATUS g_status{
    SERVICE_WIN32, SERVICE_START_PENDING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, 0, 0, 0, 0};
SERVICE_STATUS_HANDLE g_status_handle = nullptr;
HANDLE g_stop_event = nullptr;
// Set (manual-reset) when the stop sequence begins: the poll loop begins no new pass and returns, so
// that the process ends once STOPPED is reported.
HANDLE g_stopping_event = nullptr;
std::atomic<bool> g_stopping{false};

void Report(DWORD state, DWORD check_point, DWORD wait_hint) {
  std::lock_guard lock(g_status_mutex);
  g_status.dwCurrentState = state;
  g_status.dwCheckPoint = check_point;
  g_status.dwWaitHint = wait_hint;
  SetServiceStatus(g_status_handle, &g_status);
}

void ReportAgain() {
  std::lock_guard lock(g_status_mutex);
  SetServiceStatus(g_status_handle, &g_status);
}

}  // namespace

// Passed to the restart as its progress callback: raising the check point, from 1 to 2 and so on,
// tells the service control manager that the pending stop is still moving.
void ReportStopProgress() {
  std::lock_guard lock(g_status_mutex);
  ++g_status.dwCheckPoint;
  SetServiceStatus(g_status_handle, &g_status);
}

void ServiceControlHandler(DWORD control) {
  if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_SHUTDOWN) {
    ReportAgain();
    return;
  }
  // A second STOP while the sequence runs only reports.
  if (g_stopping.exchange(true)) {
    ReportAgain();
    return;
  }
  Report(SERVICE_STOP_PENDING, 1, kStopWaitHintMs);
  ConsoleLine("stopping: the extension agents' values go, the SNMP service restarts when it runs");
  if (g_stopping_event != nullptr) SetEvent(g_stopping_event);
  // Must precede the restart, so that the SNMP service comes back up without these agents.
  UnregisterExtensionAgents();
  RestartWindowsService(kSnmpServiceName, &ReportStopProgress);
  if (g_stop_event != nullptr) SetEvent(g_stop_event);
  Sleep(kStopSettleMs);
  {
    // Report leaves these two fields alone, so they are set first. The lock ends with this block
    // because Report takes the same non-recursive mutex and would deadlock.
    std::lock_guard lock(g_status_mutex);
    g_status.dwWin32ExitCode = 0;
    g_status.dwControlsAccepted = 0;
  }
  Report(SERVICE_STOPPED, 0, 0);
  ConsoleLine("stopped");
}

void BridgeServiceMain(DWORD, LPWSTR*) {
  // Made before the handler is registered, so that a stop finds the event in place.
  g_stopping_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerW(kBridgeServiceName, &ServiceControlHandler);
  if (handle == nullptr) return;
  {
    std::lock_guard lock(g_status_mutex);
    g_status_handle = handle;
  }
  Report(SERVICE_RUNNING, 0, 0);
  RegisterExtensionAgents();
  CreateMibStoreKeys();
  ConsoleLine(
      "running (pid %d): extension agents registered, MIB store keys made; SIGTERM or Ctrl+C stops it",
      static_cast<int>(GetCurrentProcessId()));
  // Auto-reset, unlike the stopping event: one satisfied wait consumes the signal.
  g_stop_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  PollLoop(g_stop_event, g_stopping_event);
}
