// Service creation, stop and start with waiting, removal (services.h).
#include "installer/pimlet/services.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/sc_handle.h"
#include "installer/pimlet/text.h"
#include "platform/base/time.h"
#include "platform/service/service.h"
#include "platform/thread/thread.h"

namespace pimlet {
namespace {

constexpr DWORD kFailureResetSeconds = 86400;
constexpr DWORD kRestartDelayMs = 60000;

// Waits from `start` (tick count) until the service reads `wanted`, beginning with `hint`.
DWORD WaitForState(SC_HANDLE service, DWORD wanted, DWORD state, DWORD hint, DWORD start) {
  // The limit is tested only after the hint has been slept and the state queried, so the wait can
  // end past it. With an unchanging hint of 5000 ms the queries fall at 5000, 11000, 17000, 23000,
  // 29000 and 35000 ms, and the sixth is the first beyond 30000.
  while (state != wanted) {
    // A wait hint is the service's own figure: never sleep longer than the whole limit on its word.
    Sleep(std::min(hint, kServiceWaitLimitMs));
    SERVICE_STATUS_PROCESS status{};
    if (!QueryProcessStatus(service, &status) || status.dwCurrentState == wanted) return 0;
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100 it
    // gives 0x200, 512 ms.
    if (GetTickCount() - start > kServiceWaitLimitMs) return kServiceWaitTimedOut;
    Sleep(kServicePollMs);
    state = status.dwCurrentState;
    hint = status.dwWaitHint;
  }
  return 0;
}

// Opens the named service with all access; false (handles empty) when it can't.
bool OpenForControl(const char* name, SC_HANDLE* manager, SC_HANDLE* service) {
  *manager = nullptr;
  *service = nullptr;
  // Tested before anything is opened: NarrowToWide takes a string_view, which must not be built
  // from a null pointer.
  if (name == nullptr || name[0] == '\0') return false;
  *manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (*manager == nullptr) return false;
  const std::u16string wide = NarrowToWide(name);
  *service = OpenServiceW(*manager, wide.c_str(), SERVICE_ALL_ACCESS);
  // When only the service fails to open, *manager still holds a live handle, so the caller has to
  // take over both handles whatever the result.
  return *service != nullptr;
}

}  // namespace

bool ServiceExists(std::u16string_view name) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return false;
  // The copy supplies the terminating zero that the API needs and a string_view does not promise.
  const std::u16string text(name);
  ScHandle service(OpenServiceW(manager.get(), text.c_str(), SERVICE_QUERY_CONFIG));
  return static_cast<bool>(service);
}

int CreateServiceIfMissing(std::u16string_view name, std::u16string_view image,
                           std::u16string_view display_name, std::u16string_view description) {
  if (ServiceExists(name)) return 1;
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return 0;
  // Nothing is put between the folder and `image`, so `image` has to begin with a backslash:
  // "C:\Program Files" and "\OEM\a.exe" give "C:\Program Files\OEM\a.exe".
  std::u16string program_files;
  if (!ExpandEnvironment(u"%ProgramFiles%", &program_files)) return 0;
  // Quoted: the folder holds blanks, and an unquoted path would run "C:\Program.exe" when one is there.
  const std::u16string image_path = u"\"" + program_files + std::u16string(image) + u"\"";
  const std::u16string service_name(name);
  const std::u16string display(display_name);
  ScHandle service(CreateServiceW(manager.get(), service_name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                  image_path.c_str(), nullptr, nullptr, nullptr, u"LocalSystem", nullptr));
  if (!service) return 0;
  std::u16string description_text(description);
  SERVICE_DESCRIPTIONW description_info{description_text.data()};
  if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description_info)) return 0;
  // The entries answer the first and second failure; for later ones the service control manager
  // repeats the last entry. A restart action needs a handle with the right to start the service,
  // which SERVICE_ALL_ACCESS includes.
  SC_ACTION actions[2] = {{SC_ACTION_RESTART, kRestartDelayMs}, {SC_ACTION_RESTART, kRestartDelayMs}};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = kFailureResetSeconds;
  failure.lpRebootMsg = nullptr;
  failure.lpCommand = nullptr;
  failure.cActions = 2;
  failure.lpsaActions = actions;
  if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) return 0;
  Sleep(kStartAfterCreateMs);
  StartServiceW(service.get(), 0, nullptr);
  return 1;
}

DWORD StopServiceAndWait(const char* name) {
  SC_HANDLE manager_handle = nullptr;
  SC_HANDLE service_handle = nullptr;
  const bool opened = OpenForControl(name, &manager_handle, &service_handle);
  // Both handles are wrapped before `opened` is tested, so a manager opened without its service is
  // owned on the early return too.
  ScHandle manager(manager_handle);
  ScHandle service(service_handle);
  if (!opened) return 0;
  SERVICE_STATUS_PROCESS status{};
  if (!QueryProcessStatus(service.get(), &status) || status.dwCurrentState != SERVICE_RUNNING) return 0;
  SERVICE_STATUS after{};
  if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &after)) return 0;
  const DWORD start = GetTickCount();
  // ControlService has filled `after` with the state and hint that followed the stop, so no extra
  // query is needed; a service already STOPPED returns without a sleep.
  return WaitForState(service.get(), SERVICE_STOPPED, after.dwCurrentState, after.dwWaitHint, start);
}

DWORD StartServiceAndWait(const char* name) {
  SC_HANDLE manager_handle = nullptr;
  SC_HANDLE service_handle = nullptr;
  const bool opened = OpenForControl(name, &manager_handle, &service_handle);
  ScHandle manager(manager_handle);
  ScHandle service(service_handle);
  if (!opened) return 0;
  SERVICE_STATUS_PROCESS status{};
  if (!QueryProcessStatus(service.get(), &status) || status.dwCurrentState != SERVICE_STOPPED) return 0;
  if (!StartServiceW(service.get(), 0, nullptr)) return 0;
  const DWORD start = GetTickCount();
  // StartServiceW reports no status, so the first state and hint for the wait have to be queried.
  if (!QueryProcessStatus(service.get(), &status)) return 0;
  return WaitForState(service.get(), SERVICE_RUNNING, status.dwCurrentState, status.dwWaitHint, start);
}

BOOL StopAndDeleteService(std::u16string_view name) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return 0;
  const std::u16string text(name);
  ScHandle service(OpenServiceW(manager.get(), text.c_str(), SERVICE_ALL_ACCESS));
  if (!service) return 0;
  SERVICE_STATUS status{};
  // The result is not used: a service that is not running refuses the stop and must still be
  // deleted.
  ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
  // This marks the service for deletion; the entry goes once the service has stopped and the open
  // handles to it, including this one, are closed.
  return DeleteService(service.get());
}

}  // namespace pimlet
