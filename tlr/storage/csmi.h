// The CSMI controls of SAS and SATA controllers, sent through IOCTL_SCSI_MINIPORT to the controller's
// port device "\\.\ScsiN:": one sender that completes the header, one wrapper per control with the
// buffer size it needs, and the port opener. Buffer layouts: platform/devio/csmi.h.
//
// Results: 0 when the control succeeded; the Win32 error when the device control failed; -1 when the
// driver completed it with a nonzero CSMI return code; -2 (pass-through wrappers) for a connection or
// device-level failure. Nothing is retried or logged here.
#pragma once

#include "platform/base/types.h"
#include "platform/devio/csmi.h"

constexpr LONG kCsmiReturnCodeFailed = -1;
constexpr LONG kCsmiDeviceFailed = -2;

// Fills header length, the signature for the code (1-4 "CSMIALL", 10-15 "CSMIARY", 20-36 "CSMISAS", 60
// "CSMIPHY"; any other code keeps the caller's bytes) and the control code, then sends the buffer in and
// out, both of `size` bytes, synchronously. A buffer shorter than the header, or none, gives
// ERROR_INVALID_PARAMETER without sending.
LONG CsmiIoctl(HANDLE device, DWORD code, void* buffer, LONG size, DWORD* bytes_returned);

// The wrappers set time-out 60, return code 0 and the data length (size - 28), then send.
LONG CsmiGetControllerConfig(HANDLE device, void* buffer);       // 208 bytes
LONG CsmiGetControllerStatus(HANDLE device, void* buffer);       // 64 bytes
LONG CsmiGetRaidInfo(HANDLE device, void* buffer);               // 128 bytes
LONG CsmiGetRaidConfig(HANDLE device, void* buffer, LONG size);  // caller-sized
LONG CsmiGetPhyInfo(HANDLE device, void* buffer);                // 2080 bytes
LONG CsmiSmpPassthru(HANDLE device, void* buffer);  // 2092 bytes; -2 on a failed connection or function
// Data length + 372 bytes (the data length at offset 96); -2 on a failed connection or a SCSI status
// other than GOOD. On success *data_bytes (when given) gets the data bytes returned: the bytes the
// control returned beyond the 372, never below 0 nor above the data length.
LONG CsmiSspPassthru(HANDLE device, DWORD* data_bytes, void* buffer);
// Data length + 168 bytes (the data length at offset 68); *data_bytes as above, beyond the 168.
LONG CsmiStpPassthru(HANDLE device, DWORD* data_bytes, void* buffer);
LONG CsmiGetScsiAddress(HANDLE device, void* buffer);          // 48 bytes
LONG CsmiGetConnectorInfo(HANDLE device, void* buffer);        // 1180 bytes
LONG CsmiGetLocation(HANDLE device, void* buffer, LONG size);  // caller-sized
LONG CsmiSlotState(HANDLE device, void* buffer);               // 64 bytes
LONG CsmiSlotDetail(HANDLE device, void* buffer);              // 548 bytes

// Opens "\\.\Scsi<port>:" for read and write, shared for read and write, existing only, into *handle.
// 0, or the Win32 error with INVALID_HANDLE_VALUE stored; -1 for a null handle pointer.
LONG CsmiOpenPort(DWORD port, HANDLE* handle);
