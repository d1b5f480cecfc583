/*
 * Stops a running service, waits for it to reach STOPPED and starts it again, calling back at each
 * poll so that the caller can report progress during the wait.
 */
#include "ksb/service/restart_service.h"

#include <string>

#include "common/sc_handle.h"
#include "platform/base/errors.h"
#include "platform/base/time.h"
#include "platform/service/service.h"
#include "platform/thread/thread.h"

namespace {}  // namespace

DWORD RestartWindowsService(const char* name, const std::function<void()>& progress) {
  if (name == nullptr || *name == 0) return 0;
  // Widens byte by byte, which is right for ASCII names only.
  const std::u16string wide(name, name + std::char_traits<char>::length(name));
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (manager.get() == nullptr) return 0;
  ScHandle service(OpenServiceW(manager.get(), wide.c_str(), SERVICE_ALL_ACCESS));
  if (service.get() == nullptr) return 0;
  SERVICE_STATUS_PROCESS status{};
  // A service that is not running is left alone and not started either.
  if (!QueryProcessStatus(service.get(), &status) || status.dwCurrentState != SERVICE_RUNNING ||
      (status.dwControlsAccepted & SERVICE_ACCEPT_STOP) == 0)
    return 0;
  DWORD result = 0;
  SERVICE_STATUS control_status{};
  ControlService(service.get(), SERVICE_CONTROL_STOP, &control_status);
  const ULONGLONG started = GetTickCount64();
  for (;;) {
    // A failed status query also ends the wait, with the result still 0.
    if (!QueryProcessStatus(service.get(), &status) || status.dwCurrentState == SERVICE_STOPPED) break;
    if (GetTickCount64() - started > kRestartStopWaitMs) {
      result = ERROR_TIMEOUT;
      break;
    }
    // Called before the sleep, so the first report comes without delay; a full wait gives up to
    // about 1200 calls.
    if (progress) progress();
    Sleep(kRestartPollMs);
  }
  StartServiceW(service.get(), 0, nullptr);
  return result;
}
