// The service dispatcher of this process, as the manager's calls see it.
#pragma once

#include <string_view>

#include "platform/service/service.h"

namespace winhost::service {

// Delivers a control to the handler of a service that runs in this process's dispatcher, on the
// dispatcher's thread, and waits for the handler's result. *found is false (and the result
// ERROR_SERVICE_NOT_ACTIVE) when no such service runs here. The service's status after the control is
// stored in *status when it is not null. Nothing is checked against the controls the service accepts:
// tests use this to deliver what only the system sends (SERVICE_CONTROL_SHUTDOWN).
DWORD DeliverControl(std::u16string_view name, DWORD control, SERVICE_STATUS* status, bool* found);

// The name under which a single-service process records its status when the manager started it, so
// that the service's key name and not the name compiled into the program is what the table shows.
constexpr char kServiceNameVariable[] = "WINHOST_SERVICE_NAME";
// The arguments given to StartServiceW, as a JSON array of strings.
constexpr char kServiceArgsVariable[] = "WINHOST_SERVICE_ARGS";

}  // namespace winhost::service
