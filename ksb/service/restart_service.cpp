#include "ksb/service/restart_service.h"

#include <string>

#include "platform/base/errors.h"
#include "platform/base/time.h"
#include "platform/service/service.h"
#include "platform/thread/thread.h"

namespace {

class ServiceHandle {
 public:
  explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ServiceHandle() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  SC_HANDLE get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

bool QueryProcessStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS* status) {
  DWORD needed = 0;
  return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(status),
                              sizeof *status, &needed) != FALSE;
}

}  // namespace

DWORD RestartWindowsService(const char* name, const std::function<void()>& progress) {
  if (name == nullptr || *name == 0) return 0;
  const std::u16string wide(name, name + std::char_traits<char>::length(name));
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (manager.get() == nullptr) return 0;
  ServiceHandle service(OpenServiceW(manager.get(), wide.c_str(), SERVICE_ALL_ACCESS));
  if (service.get() == nullptr) return 0;
  SERVICE_STATUS_PROCESS status{};
  if (!QueryProcessStatus(service.get(), &status) || status.dwCurrentState != SERVICE_RUNNING ||
      (status.dwControlsAccepted & SERVICE_ACCEPT_STOP) == 0)
    return 0;
  DWORD result = 0;
  SERVICE_STATUS control_status{};
  ControlService(service.get(), SERVICE_CONTROL_STOP, &control_status);
  const ULONGLONG started = GetTickCount64();
  for (;;) {
    if (!QueryProcessStatus(service.get(), &status) || status.dwCurrentState == SERVICE_STOPPED) break;
    if (GetTickCount64() - started > kRestartStopWaitMs) {
      result = ERROR_TIMEOUT;
      break;
    }
    if (progress) progress();
    Sleep(kRestartPollMs);
  }
  StartServiceW(service.get(), 0, nullptr);
  return result;
}
