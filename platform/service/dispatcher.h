// The service dispatcher of this process, as the manager's calls see it.
#pragma once

#include <memory>
#include <string_view>

#include "platform/service/service.h"

namespace winhost::service {

// Delivers a control to the handler of a service that runs in this process's dispatcher, on the
// dispatcher's thread, and waits for the handler's result. *found is false (and the result
// ERROR_SERVICE_NOT_ACTIVE) when no such service runs here. The service's status after the control is
// stored in *status when it is not null. Nothing is checked against the controls the service accepts:
// tests use this to deliver what only the system sends (SERVICE_CONTROL_SHUTDOWN).
DWORD DeliverControl(std::u16string_view name, DWORD control, SERVICE_STATUS* status, bool* found);

// Whether the handle is the status handle of a service that runs in this process's dispatcher.
bool IsLiveStatusHandle(SERVICE_STATUS_HANDLE handle);
// Queues a device event (SERVICE_CONTROL_DEVICEEVENT with the event type and data) for the handler of
// the service of that status handle, which gets it on the dispatcher's thread; `keep_alive` (what the
// data points into) is held until the handler has returned. False when the handle names no service of
// this process's dispatcher.
bool PostDeviceEvent(SERVICE_STATUS_HANDLE handle, DWORD event_type, LPVOID event_data,
                     std::shared_ptr<void> keep_alive);

// The name under which a single-service process records its status when the manager started it, so
// that the service's key name and not the name compiled into the program is what the table shows.
constexpr char kServiceNameVariable[] = "WINHOST_SERVICE_NAME";
// The arguments given to StartServiceW, as a JSON array of strings.
constexpr char kServiceArgsVariable[] = "WINHOST_SERVICE_ARGS";

}  // namespace winhost::service
