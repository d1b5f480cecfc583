// The translations between Win32 error codes and driver status codes.
#pragma once

#include "platform/base/types.h"

// Win32 result of an XMCMPC device-layer operation to driver status. ERROR_MORE_DATA (a packet larger
// than the receive buffer, whose first bytes were delivered) gives KPZCI_MESSAGE_TOO_LARGE.
DWORD KpzCiStatusFromWin32(DWORD win32_error);

// Driver status to the Win32 error the MPC channel reports (a status above 41 maps as 41).
DWORD MpcWin32FromDriverStatus(DWORD driver_status);
