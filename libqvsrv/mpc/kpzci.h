// The channel driver layer: the management processor's channel driver, reached through the device I/O
// layer (devio.h) by its device-interface class, one driver channel per open handle, whole packets
// written and read, results as channel driver statuses (0 to 41, mpc/kpzci_status.h, with the texts of
// KpzCiStatusMessage).
//
// Device controls of the driver (each waits without limit, ended early only by an abort event):
//   0x223200 driver version  160 bytes out: four u32 version numbers at 0, 4, 8, 12, a narrow text from 32
//   0x223208 set priority    u32 in
//   0x22320C set buffers     16 bytes in: send count, send size, receive count, receive size (u32 each)
//   0x223210 create channel
//   0x223214 reset channel
#pragma once

#include "libqvsrv/mpc/devio.h"
#include "mpc/kpzci_status.h"
#include "platform/base/types.h"

constexpr DWORD XMCMPC_IOCTL_GET_VERSION = 0x223200;
constexpr DWORD XMCMPC_IOCTL_SET_PRIORITY = 0x223208;
constexpr DWORD XMCMPC_IOCTL_SET_BUFFERS = 0x22320C;
constexpr DWORD XMCMPC_IOCTL_CREATE_CHANNEL = 0x223210;
constexpr DWORD XMCMPC_IOCTL_RESET_CHANNEL = 0x223214;
constexpr DWORD KPZCI_VERSION_REPLY_SIZE = 160;
constexpr DWORD KPZCI_VERSION_TEXT_OFFSET = 32;
// The room a caller gives KpzCiGetDriverVersion for the text.
constexpr DWORD KPZCI_VERSION_TEXT_ROOM = 128;
// A write waits at most this long for the driver.
constexpr DWORD KPZCI_SEND_TIMEOUT_MS = 30000;

extern "C" {

// A driver channel: the device handle of the device I/O layer.
using HKPZCI = HDEVIO;

// Counted; the first call initialises the device I/O layer. Always 0.
DWORD KpzCiInitialize(void* reserved);
// The call that brings the count to 0 terminates the device I/O layer.
void KpzCiTerminate();

// Opens the driver (lazily: a missing driver shows as status 1 from the first control), sets the
// priority and the buffers and creates the channel. The out handle is null on failure.
DWORD KpzCiCreate(void* reserved, HKPZCI* handle, DWORD send_count, DWORD send_size, DWORD receive_count,
                  DWORD receive_size, DWORD priority);
// Not implemented: stores null, 31.
DWORD KpzCiOpen(void* reserved, HKPZCI* handle);
// 39 for null, else closes the device and 0.
DWORD KpzCiClose(HKPZCI handle);
// 39 for null, else the status of the reset control.
DWORD KpzCiReset(HKPZCI handle);
// The bytes written (one overlapped write, 30000 ms); the status to *status. A null status: nothing is
// done, 0. A null handle: 39; a non-zero reserved value: 31.
DWORD KpzCiSend(HKPZCI handle, const void* packet, DWORD length, DWORD* status, DWORD reserved);
// The bytes read (one overlapped read waiting *timeout_ms, or not at all for a null time-out); a read
// that ends empty or timed out reports 21 (queue empty).
DWORD KpzCiRecv(HKPZCI handle, void* buffer, DWORD length, DWORD* status, const DWORD* timeout_ms);
// 39 for null, else the status of the version control; on success the four numbers (each out may be
// null) and the text (KPZCI_VERSION_TEXT_ROOM bytes, always terminated; may be null).
DWORD KpzCiGetDriverVersion(HKPZCI handle, DWORD* version0, DWORD* version1, DWORD* version2, DWORD* version3,
                            char* text);
// The device's abort event (ends its waits); nothing for a null handle.
void KpzCiSetAbortEvent(HKPZCI handle, HANDLE event);
// The status's text; "Error code not supported." outside 0 to 41.
const char* KpzCiStatusMessage(DWORD status);
// Win32 error of the device I/O layer to driver status (any other error 41).
DWORD KpzCiMapWin32Error(DWORD win32_error);

}  // extern "C"

namespace XMC {

// Whether the management processor's PCI function is present: the first present PCI device that matches
// the identity table (in table order) decides, and is remembered for the life of the process.
bool IsManagementDevicePresent();
// Whether that device's driver is loaded and started and names its service.
bool IsManagementDriverInstalled();

}  // namespace XMC

namespace MPC {

// Checks that the driver is installed (it installs nothing): IsManagementDriverInstalled's answer.
bool InstallDriver(const WCHAR* path);

}  // namespace MPC
