// The services that the custom actions create, configure, stop, start and remove, through the service
// control manager. The wait functions are also what the setup helper (wexford) uses.
#pragma once

#include <string_view>

#include "platform/base/types.h"

namespace pimlet {

// How long the wait functions wait for the wanted state, and what they answer when it does not come.
inline constexpr DWORD kServiceWaitLimitMs = 30000;
inline constexpr DWORD kServiceWaitTimedOut = 1460;  // ERROR_TIMEOUT
// Pause between polls of the service's state, after its own wait hint.
inline constexpr DWORD kServicePollMs = 1000;
// Pause after creating a service, before starting it.
inline constexpr DWORD kStartAfterCreateMs = 5000;

// Whether the service opens with query-configuration access.
bool ServiceExists(std::u16string_view name);

// 1 when the service exists already (left unchanged, not started) or was created: own process, automatic
// start, normal error control, LocalSystem, no dependencies, the image "%ProgramFiles%" + `image` in
// double quotes, the description, failure actions (reset 86400 s, two restarts after 60000 ms); it is then
// started after kStartAfterCreateMs (the start's result is not examined). 0 when the creation or its
// configuration fails.
int CreateServiceIfMissing(std::u16string_view name, std::u16string_view image,
                           std::u16string_view display_name, std::u16string_view description);

// Stops a RUNNING service and waits until it is STOPPED: each round sleeps the service's wait hint (at most
// kServiceWaitLimitMs), queries the state and then sleeps kServicePollMs. 0 when the state comes, the name is
// empty, the service can't be opened or queried, is in any other state (a stopping service: at once) or
// refuses the stop; kServiceWaitTimedOut when more than kServiceWaitLimitMs passed since the stop was sent.
DWORD StopServiceAndWait(const char* name);
// The same for starting a STOPPED service (no arguments) and waiting until it is RUNNING.
DWORD StartServiceAndWait(const char* name);

// Asks the service to stop (without waiting) and deletes it: nonzero when the deletion succeeded, 0 when the
// service can't be opened or deleted.
BOOL StopAndDeleteService(std::u16string_view name);

}  // namespace pimlet
