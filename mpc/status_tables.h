// The translations between Win32 error codes and channel driver status codes, shared by the two channel
// stacks (mpc/ and libqvsrv) as the small library mpc_status, which defines no flat names.
#pragma once

#include "platform/base/types.h"

namespace mpc_tables {

// Win32 result of a device-layer operation to driver status. ERROR_MORE_DATA (a packet larger than the
// receive buffer, whose first bytes were delivered) gives KPZCI_MESSAGE_TOO_LARGE.
DWORD DriverStatusFromWin32(DWORD win32_error);

// Driver status to the Win32 error the MPC channel reports (a status above 41 maps as 41).
DWORD Win32FromDriverStatus(DWORD driver_status);

}  // namespace mpc_tables
