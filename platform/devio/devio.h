// CreateFile on device names, overlapped I/O and device controls.
//
// Names served here: "\\.\<device>" and "\\.\Global\<device>" (device names compare without case), and
// the device-interface paths that CM_Get_Device_Interface_List hands out. A device name resolves to a
// device model: one registered in this process (RegisterDeviceModel in device_model.h), or the device
// endpoint of that name in $WINHOST_ROOT/devices/ (a packet device, packet_device.h).
// Any other name is a file on the simulated host's drives (platform/files/file_api.h).
//
// Overlapped operations behave as on Windows: ReadFile, WriteFile and DeviceIoControl reset the
// OVERLAPPED event, then either complete at once (TRUE, event set) or fail with ERROR_IO_PENDING and
// complete later by setting the event; GetOverlappedResult collects the result, CancelIoEx ends a
// pending operation with ERROR_OPERATION_ABORTED. A handle opened without FILE_FLAG_OVERLAPPED waits
// for every operation to end.
//
// Devices pass whole messages: a read takes one packet; a buffer smaller than the packet fails with
// ERROR_MORE_DATA after filling the buffer (the rest of that packet is discarded), never a silent cut.
#pragma once

#include "platform/base/errors.h"
#include "platform/base/object.h"  // CloseHandle
#include "platform/base/types.h"

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x00000001u;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002u;
constexpr DWORD FILE_SHARE_DELETE = 0x00000004u;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080u;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

// A handle to a device whose driver went away while it was open.

// The status an OVERLAPPED block holds while its operation is pending.
constexpr ULONG_PTR STATUS_PENDING = 0x00000103u;

// Internal: STATUS_PENDING while the operation is pending, then 0 for success or the Win32 error code
// with the tag kOverlappedFailureTag in its high bits (so that no code can read as pending);
// InternalHigh: the bytes transferred. GetOverlappedResult decodes both.
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    } s;
    PVOID Pointer;
  } u;
  HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

constexpr ULONG_PTR kOverlappedFailureTag = 0xE0000000u;

inline bool HasOverlappedIoCompleted(const OVERLAPPED* overlapped) {
  return overlapped->Internal != STATUS_PENDING;
}

HANDLE CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD share_mode,
                   LPSECURITY_ATTRIBUTES attributes, DWORD creation_disposition, DWORD flags_and_attributes,
                   HANDLE template_file);
HANDLE CreateFileA(LPCSTR file_name, DWORD desired_access, DWORD share_mode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD creation_disposition, DWORD flags_and_attributes, HANDLE template_file);

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes_to_write, LPDWORD bytes_written,
               LPOVERLAPPED overlapped);
BOOL DeviceIoControl(HANDLE device, DWORD control_code, LPVOID in_buffer, DWORD in_size, LPVOID out_buffer,
                     DWORD out_size, LPDWORD bytes_returned, LPOVERLAPPED overlapped);

// wait: block until the operation ends; otherwise ERROR_IO_INCOMPLETE while it is pending.
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytes_transferred, BOOL wait);
// Cancels the pending operation of that OVERLAPPED block (all of the handle's with null); ERROR_NOT_FOUND
// when there is none.
BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped);
BOOL CancelIo(HANDLE file);

// Control codes.
constexpr DWORD CTL_CODE(DWORD device_type, DWORD function, DWORD method, DWORD access) {
  return (device_type << 16) | (access << 14) | (function << 2) | method;
}
constexpr DWORD METHOD_BUFFERED = 0;
constexpr DWORD FILE_ANY_ACCESS = 0;
constexpr DWORD FILE_READ_ACCESS = 1;
constexpr DWORD FILE_WRITE_ACCESS = 2;
