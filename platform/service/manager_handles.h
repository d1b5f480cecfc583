// What the manager's other calls need of its handles.
#pragma once

#include <string>

#include "platform/service/service.h"

namespace winhost::service {

// The name of the service behind a service handle that holds the rights `needed`; false with the last
// error set (ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED) otherwise.
bool ServiceNameOfHandle(SC_HANDLE handle, DWORD needed, std::u16string* name);
// Whether the handle is a manager handle with the rights `needed`; false with the last error set.
bool IsManagerHandle(SC_HANDLE handle, DWORD needed);

}  // namespace winhost::service
